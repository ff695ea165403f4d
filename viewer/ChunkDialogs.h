// The dialogs of the File Layout mode's chunk edits: they gather values and check nothing
// themselves; the edit session (views/EditSession.h) refuses what breaks a rule.
// DialogPrompts (LayoutEditor.h) shows them.
#pragma once

#include "views/EditSession.h"

#include <QDialog>

class QCheckBox;
class QComboBox;
class QLineEdit;
class QPlainTextEdit;

// A text chunk's kind, keyword and text, iTXt's compression flag, language tag and translated
// keyword (enabled for iTXt only).
class TTextChunkDialog : public QDialog {
  Q_OBJECT

public:
  TTextChunkDialog(const TTextChunkFields& Fields, bool New, QWidget* Parent);
  TTextChunkFields Fields() const;

  QComboBox* Kind = nullptr;
  QLineEdit* Keyword = nullptr;
  QPlainTextEdit* Text = nullptr;
  QCheckBox* Compressed = nullptr;
  QLineEdit* Language = nullptr;
  QLineEdit* TranslatedKeyword = nullptr;

private:
  void KindChanged();
};
