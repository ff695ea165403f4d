// Help > About: the program's version, the versions of the libraries it runs on, and its
// licence.
#pragma once

#include <string>
#include <string_view>

class QDialog;
class QWidget;

// The text of LICENSE as it was when the build was configured.
std::string_view LicenseText();

// One line each: "PNG Lumora VERSION", "Qt RUNTIME (built with BUILT)", "zlib VERSION",
// "libdeflate VERSION" and "ISA-L VERSION" as built, or "... not used" where the build has none.
std::string AboutVersionsText();

// The About dialog (object name "AboutDialog"): the versions (a label "AboutVersions"), the
// licence (a read-only text "AboutLicense") and a Close button. Opened window-modal without
// waiting; it deletes itself when closed.
QDialog* ShowAboutBox(QWidget* Parent);
