// Opening and closing the main window around a Qt test function: a fresh window with the
// fixed view locale, shown and exposed, whose displayed exceptions are collected instead of
// shown in a message box.
#pragma once

#include "viewer/PNGLumoraMain.h"

#include <QFileDialog>
#include <QLineEdit>
#include <QStringList>
#include <QTest>
#include <QTreeWidget>

#include <memory>

// Clears Errors, sends every displayed exception's message to it and shows a new Window.
inline void OpenTestWindow(std::unique_ptr<TFmPngLumora>& Window, QStringList& Errors) {
  Errors.clear();
  SetExceptionHandler([&Errors](const std::string& Message, const std::string&) {
    Errors << QString::fromStdString(Message);
  });
  Window = std::make_unique<TFmPngLumora>();
  Window->SetViewLocale(TViewLocale::Fixed());
  Window->show();
  QVERIFY(QTest::qWaitForWindowExposed(Window.get()));
}

// The node under the file name whose text is Text, or null.
inline QTreeWidgetItem* Child(QTreeWidget* Tree, const QString& Text) {
  QTreeWidgetItem* Root = Tree->topLevelItem(0);
  for (int I = 0; Root && I < Root->childCount(); ++I)
    if (Root->child(I)->text(0) == Text)
      return Root->child(I);
  return nullptr;
}

// Destroys Window and puts the exception display back.
inline void CloseTestWindow(std::unique_ptr<TFmPngLumora>& Window) {
  Window.reset();
  SetExceptionHandler({});
}

// Types Path into an open file dialog's name field and accepts, as a user would.
// QFileDialog::selectFile leaves that field alone while it has the keyboard focus, which it
// gains once the dialog becomes active: the name could be lost, and accepting an empty name
// leaves the dialog open.
inline void ChooseFile(QFileDialog* Dialog, const QString& Path) {
  if (auto* Name = Dialog->findChild<QLineEdit*>("fileNameEdit"))
    Name->setText(Path);
  else
    Dialog->selectFile(Path);
  QMetaObject::invokeMethod(Dialog, "accept");
}
