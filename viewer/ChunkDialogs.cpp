/*
 * Asks the user what a chunk edit needs and hands the answers back as plain values. DialogPrompts
 * returns a set of callbacks; each opens a dialog over Window and blocks until it is closed. The
 * editing callbacks fill their widgets from the caller's current value and write it back only
 * after OK, so Cancel leaves it as it was and returns false. The choosing callbacks return the
 * choice, or nullopt on Cancel. Text chunks use TTextChunkDialog, whose widgets depend on the
 * selected kind.
 */
#include "ChunkDialogs.h"

#include "LayoutEditor.h"
#include "PNGLumoraMain.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateTimeEdit>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFormLayout>
#include <QInputDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QRadioButton>
#include <QSpinBox>
#include <QTimeZone>
#include <QVBoxLayout>

#include <cmath>

namespace {

// The length is passed along, so a NUL inside the value does not cut it short.
QString ToQString(const std::string& Utf8) {
  return QString::fromUtf8(Utf8.data(), static_cast<qsizetype>(Utf8.size()));
}

// OK and Cancel under Form, in Dialog.
void AddButtons(QDialog& Dialog, QLayout* Layout) {
  // Dialog owns the buttons, and accept or reject ends its exec() with the code the callers
  // compare against.
  auto* Buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &Dialog);
  QObject::connect(Buttons, &QDialogButtonBox::accepted, &Dialog, &QDialog::accept);
  QObject::connect(Buttons, &QDialogButtonBox::rejected, &Dialog, &QDialog::reject);
  Layout->addWidget(Buttons);
}

// The range comes before the value because a new spin box stops at 99 and would clip it. A value
// above Max is shown as Max, and OK then stores that.
QSpinBox* SampleBox(QWidget* Parent, int Max, int Value) {
  auto* Box = new QSpinBox(Parent);
  Box->setRange(0, Max);
  Box->setValue(Value);
  return Box;
}

} // namespace

// New changes only the window title; the widgets are filled from Fields either way.
TTextChunkDialog::TTextChunkDialog(const TTextChunkFields& Fields, bool New, QWidget* Parent)
    : QDialog(Parent) {
  setObjectName("TextChunkDialog");
  setWindowTitle(New ? "Insert Text Chunk" : "Edit Text Chunk");
  auto* Layout = new QVBoxLayout(this);
  auto* Form = new QFormLayout;
  Kind = new QComboBox(this);
  Kind->addItems({"tEXt", "zTXt", "iTXt"});
  // The box is not editable, so a kind outside the list leaves the first entry, tEXt, selected.
  Kind->setCurrentText(ToQString(ChunkNameToString(Fields.Kind)));
  Keyword = new QLineEdit(ToQString(Fields.Keyword), this);
  Text = new QPlainTextEdit(ToQString(Fields.Text), this);
  Compressed = new QCheckBox("Compressed", this);
  Compressed->setChecked(Fields.Compressed);
  Language = new QLineEdit(ToQString(Fields.Language), this);
  TranslatedKeyword = new QLineEdit(ToQString(Fields.TranslatedKeyword), this);
  Form->addRow("Kind", Kind);
  Form->addRow("Keyword", Keyword);
  Form->addRow("Text", Text);
  Form->addRow("", Compressed);
  Form->addRow("Language", Language);
  Form->addRow("Translated keyword", TranslatedKeyword);
  Layout->addLayout(Form);
  AddButtons(*this, Layout);
  connect(Kind, &QComboBox::currentTextChanged, this, [this] { KindChanged(); });
  // The selection above was made before the signal was connected, so the enabled states have to be
  // set once by hand.
  KindChanged();
}

// Widgets are disabled but not cleared: switching from iTXt to tEXt and back keeps what was typed.
// Fields() is what leaves the disabled values out.
void TTextChunkDialog::KindChanged() {
  const bool International = Kind->currentText() == "iTXt";
  Compressed->setEnabled(International);
  Language->setEnabled(International);
  TranslatedKeyword->setEnabled(International);
}

// Builds a fresh value from the widgets and leaves language and translated keyword at their
// defaults unless the kind is iTXt.
TTextChunkFields TTextChunkDialog::Fields() const {
  TTextChunkFields Fields;
  const std::string KindName = Kind->currentText().toStdString();
  // Copying four characters stays in bounds because every entry of the list has exactly four.
  std::copy(KindName.begin(), KindName.begin() + 4, Fields.Kind.begin());
  Fields.Keyword = Keyword->text().toStdString();
  Fields.Text = Text->toPlainText().toStdString();
  const bool International = Fields.Kind == ChunkNameOf("iTXt");
  // Only iTXt has a choice here: zTXt always counts as compressed and tEXt never does, whatever
  // the disabled box shows.
  Fields.Compressed = International ? Compressed->isChecked() : Fields.Kind == ChunkNameOf("zTXt");
  if (International) {
    Fields.Language = Language->text().toStdString();
    Fields.TranslatedKeyword = TranslatedKeyword->text().toStdString();
  }
  return Fields;
}

// The callbacks keep the bare Window pointer, so Window must outlive the returned prompts.
TEditPrompts DialogPrompts(QWidget* Window) {
  TEditPrompts Prompts;
  Prompts.AskUnsaved = [Window](const QString& Name) {
    const auto Answer = QMessageBox::question(
        Window, "PNG Lumora", QString("%1 has unsaved changes. Save them?").arg(Name),
        QMessageBox::Save | QMessageBox::Discard | QMessageBox::Cancel, QMessageBox::Save);
    // Closing the box without choosing a button also ends up as Cancel.
    return Answer == QMessageBox::Save      ? TUnsavedAnswer::Save
           : Answer == QMessageBox::Discard ? TUnsavedAnswer::Discard
                                            : TUnsavedAnswer::Cancel;
  };
  Prompts.ConfirmProblems = [Window](const std::vector<TPngProblem>& Problems) {
    QStringList Lines;
    for (const TPngProblem& Problem : Problems)
      Lines << ToQString(FormatPngProblem(Problem));
    QMessageBox Box(QMessageBox::Warning, "PNG Lumora",
                    "The edits bring problems the file did not have:\n\n" + Lines.join('\n') +
                        "\n\nSave anyway?",
                    QMessageBox::Save | QMessageBox::Cancel, Window);
    // Pressing Enter at once must not save a file with new problems.
    Box.setDefaultButton(QMessageBox::Cancel);
    return Box.exec() == QMessageBox::Save;
  };
  Prompts.EditText = [Window](TTextChunkFields& Fields, bool New) {
    TTextChunkDialog Dialog(Fields, New, Window);
    if (Dialog.exec() != QDialog::Accepted)
      return false;
    // Replaces the whole value, so changing an iTXt to another kind drops its language and
    // translated keyword.
    Fields = Dialog.Fields();
    return true;
  };
  Prompts.ChooseTime = [Window](const TPngTime& Current) -> std::optional<TPngTime> {
    QDialog Dialog(Window);
    Dialog.setObjectName("TimeDialog");
    Dialog.setWindowTitle("Set tIME");
    auto* Layout = new QVBoxLayout(&Dialog);
    auto* Now = new QRadioButton("Now (UTC)", &Dialog);
    auto* At = new QRadioButton("At (UTC):", &Dialog);
    auto* Edit = new QDateTimeEdit(&Dialog);
    // Set before the value, so the fields show UTC and not local time.
    Edit->setTimeSpec(Qt::UTC);
    Edit->setDisplayFormat("yyyy-MM-dd HH:mm:ss");
    // QTime accepts no second 60, so a leap second such as 23:59:60 is offered as 23:59:59. Fields
    // that form no valid date, such as month 0, fall back to the current time.
    const QDateTime Start(QDate(Current.Year, Current.Month, Current.Day),
                          QTime(Current.Hour, Current.Minute, std::min(Current.Second, 59)),
                          QTimeZone::utc());
    Edit->setDateTime(Start.isValid() ? Start : QDateTime::currentDateTimeUtc());
    // The edited time counts only while the other button is selected; the two exclude each other
    // because they share a parent.
    Now->setChecked(true);
    Layout->addWidget(Now);
    Layout->addWidget(At);
    Layout->addWidget(Edit);
    AddButtons(Dialog, Layout);
    if (Dialog.exec() != QDialog::Accepted)
      return std::nullopt;
    // Read after the dialog closes, so the time is that of pressing OK, not of opening.
    if (Now->isChecked())
      return CurrentPngTime();
    const QDateTime Chosen = Edit->dateTime().toUTC();
    return TPngTime{Chosen.date().year(), Chosen.date().month(),  Chosen.date().day(),
                    Chosen.time().hour(), Chosen.time().minute(), Chosen.time().second()};
  };
  Prompts.EditGamma = [Window](uint32_t& Gamma) {
    bool Ok = false;
    // The chunk stores gamma times 100000: 45455 appears as 0.45455. The limits correspond to
    // stored values 1 and 0x7FFFFFFF.
    const double Value = QInputDialog::getDouble(Window, "Edit gAMA", "Gamma (1/2.2 is 0.45455)",
                                                 Gamma / 100000.0, 0.00001, 21474.83647, 5, &Ok);
    // Rounding matters because the product may fall just below the whole number, and truncating
    // would store 45454 for 0.45455.
    if (Ok)
      Gamma = static_cast<uint32_t>(std::llround(Value * 100000.0));
    return Ok;
  };
  Prompts.EditPhysical = [Window](TPhysicalDimensions& Value) {
    QDialog Dialog(Window);
    Dialog.setObjectName("PhysicalDialog");
    Dialog.setWindowTitle("Edit pHYs");
    auto* Layout = new QVBoxLayout(&Dialog);
    auto* Form = new QFormLayout;
    // The mask keeps the cast to int from turning negative.
    auto* X = SampleBox(&Dialog, 0x7FFFFFFF, static_cast<int>(Value.PixelsPerUnitX & 0x7FFFFFFF));
    auto* Y = SampleBox(&Dialog, 0x7FFFFFFF, static_cast<int>(Value.PixelsPerUnitY & 0x7FFFFFFF));
    auto* Unit = new QComboBox(&Dialog);
    Unit->addItems({"unknown (aspect ratio)", "metre"});
    Unit->setCurrentIndex(Value.Unit == 1 ? 1 : 0);
    Form->addRow("Pixels per unit, X", X);
    Form->addRow("Pixels per unit, Y", Y);
    Form->addRow("Unit", Unit);
    Layout->addLayout(Form);
    AddButtons(Dialog, Layout);
    if (Dialog.exec() != QDialog::Accepted)
      return false;
    // The list index is stored as the unit byte, so the order of the two entries must stay.
    Value = {static_cast<uint32_t>(X->value()), static_cast<uint32_t>(Y->value()),
             static_cast<uint8_t>(Unit->currentIndex())};
    return true;
  };
  Prompts.EditIntent = [Window](uint8_t& Intent) {
    // The position in this list is the stored value; reordering the names would change what gets
    // written.
    const QStringList Names = {"0 perceptual", "1 relative colorimetric", "2 saturation",
                               "3 absolute colorimetric"};
    bool Ok = false;
    // An intent above 3 preselects the first name. The list is not editable, so indexOf finds the
    // chosen text.
    const QString Chosen = QInputDialog::getItem(Window, "Edit sRGB", "Rendering intent", Names,
                                                 Intent < 4 ? Intent : 0, false, &Ok);
    if (Ok)
      Intent = static_cast<uint8_t>(Names.indexOf(Chosen));
    return Ok;
  };
  Prompts.EditBackground = [Window](TBackgroundValue& Value, const TEditImageInfo& Image) {
    QDialog Dialog(Window);
    Dialog.setObjectName("BackgroundDialog");
    Dialog.setWindowTitle("Edit bKGD");
    auto* Layout = new QVBoxLayout(&Dialog);
    auto* Form = new QFormLayout;
    // The largest sample for the bit depth: 1 gives 1, 4 gives 15, 8 gives 255, 16 gives 65535.
    const int Max = Image.BitDepth >= 16 ? 0xFFFF : (1 << Image.BitDepth) - 1;
    // Only the boxes made for the image's colour type become non-null, and these pointers later
    // decide which members are written.
    QSpinBox *Gray = nullptr, *Red = nullptr, *Green = nullptr, *Blue = nullptr, *Index = nullptr;
    if (Image.ColorType == 3) {
      Index = SampleBox(&Dialog, 255, Value.PaletteIndex);
      Form->addRow("Palette index", Index);
    } else if (Image.ColorType == 2 || Image.ColorType == 6) {
      Form->addRow("Red", Red = SampleBox(&Dialog, Max, Value.Red));
      Form->addRow("Green", Green = SampleBox(&Dialog, Max, Value.Green));
      Form->addRow("Blue", Blue = SampleBox(&Dialog, Max, Value.Blue));
    } else {
      Form->addRow("Grey", Gray = SampleBox(&Dialog, Max, Value.Gray));
    }
    Layout->addLayout(Form);
    AddButtons(Dialog, Layout);
    if (Dialog.exec() != QDialog::Accepted)
      return false;
    if (Index)
      Value.PaletteIndex = static_cast<uint8_t>(Index->value());
    // Red, Green and Blue are created together, so testing Red covers all three.
    if (Red) {
      Value.Red = static_cast<uint16_t>(Red->value());
      Value.Green = static_cast<uint16_t>(Green->value());
      Value.Blue = static_cast<uint16_t>(Blue->value());
    }
    if (Gray)
      Value.Gray = static_cast<uint16_t>(Gray->value());
    return true;
  };
  Prompts.ChooseSplitSize = [Window]() -> std::optional<int64_t> {
    bool Ok = false;
    // The upper limit is the greatest length PNG allows for a chunk.
    const int Size = QInputDialog::getInt(Window, "Split Image Data", "Largest IDAT chunk (bytes)",
                                          8192, 1, 0x7FFFFFFF, 1, &Ok);
    return Ok ? std::optional<int64_t>(Size) : std::nullopt;
  };
  Prompts.ChooseExportFile = [Window](const QString& Suggested) -> std::optional<std::string> {
    const QString Name = QFileDialog::getSaveFileName(Window, "Export Chunk Data", Suggested);
    // The file dialog reports Cancel as an empty name.
    return Name.isEmpty() ? std::nullopt : std::optional(LocalFileName(Name));
  };
  Prompts.ChooseImportFile = [Window]() -> std::optional<std::string> {
    const QString Name = QFileDialog::getOpenFileName(Window, "Import Chunk Data");
    return Name.isEmpty() ? std::nullopt : std::optional(LocalFileName(Name));
  };
  Prompts.ShowRepairs = [Window](const QStringList& Repairs) {
    QMessageBox::information(Window, "PNG Lumora",
                             "Repaired (not saved yet):\n\n" + Repairs.join('\n'));
  };
  return Prompts;
}
