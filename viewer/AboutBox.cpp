/*
 * Composes the list of library versions and shows it in a dialog above the licence text.
 * ShowAboutBox fills its label from AboutVersionsText, so the text can also be had without a
 * window. The widgets belong to the dialog, which deletes itself, so the returned pointer must not
 * be used once the dialog has closed.
 */
#include "AboutBox.h"

#include "png/ExactInflate.h"
#include "png/InflateStream.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QFontDatabase>
#include <QLabel>
#include <QPlainTextEdit>
#include <QVBoxLayout>
#include <QtGlobal>

#include <zlib.h>

std::string AboutVersionsText() {
  // A null Version means the build lacks that library: "ISA-L" with null gives "ISA-L not used".
  auto Line = [](const std::string& Name, const char* Version) {
    return Name + (Version ? std::string(" ") + Version : std::string(" not used")) + "\n";
  };
  std::string Text = "PNG Lumora " PNGLUMORA_VERSION "\n";
  // qVersion() names the Qt loaded at run time, QT_VERSION_STR the headers compiled against; with
  // a shared Qt they can differ.
  Text += std::string("Qt ") + qVersion() + " (built with " QT_VERSION_STR ")\n";
  Text += Line("zlib", zlibVersion());
  Text += Line("libdeflate", LibdeflateVersion());
  Text += Line("ISA-L", TInflateStream::IsalVersion());
  return Text;
}

QDialog* ShowAboutBox(QWidget* Parent) {
  auto* Dialog = new QDialog(Parent);
  Dialog->setObjectName("AboutDialog");
  Dialog->setWindowTitle("About PNG Lumora");
  // Without this, each closed dialog would stay hidden in memory as long as Parent lives.
  Dialog->setAttribute(Qt::WA_DeleteOnClose);
  auto* Layout = new QVBoxLayout(Dialog);

  // trimmed() drops the final line end, which would show as an empty line in the label.
  auto* Versions = new QLabel(QString::fromStdString(AboutVersionsText()).trimmed(), Dialog);
  Versions->setObjectName("AboutVersions");
  Versions->setTextInteractionFlags(Qt::TextSelectableByMouse);
  Layout->addWidget(Versions);

  auto* License = new QPlainTextEdit(Dialog);
  License->setObjectName("AboutLicense");
  License->setReadOnly(true);
  License->setPlainText(
      QString::fromUtf8(LicenseText().data(), static_cast<qsizetype>(LicenseText().size())));
  License->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
  // The licence's own line breaks, a scroll bar for what is wider than the dialog.
  License->setLineWrapMode(QPlainTextEdit::NoWrap);
  License->setMinimumSize(640, 300);
  Layout->addWidget(License, 1);

  auto* Buttons = new QDialogButtonBox(QDialogButtonBox::Close, Dialog);
  // The Close button has the reject role, so its click arrives as rejected, not accepted.
  QObject::connect(Buttons, &QDialogButtonBox::rejected, Dialog, &QDialog::reject);
  Layout->addWidget(Buttons);
  Dialog->open();
  return Dialog;
}
