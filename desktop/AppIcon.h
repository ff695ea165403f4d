// The application's identity on the desktop: the id that names its desktop entry, metainfo and
// icon, and the icon itself, compiled into the program.
#pragma once

#include <QIcon>

// The reverse-DNS id: <id>.desktop, <id>.metainfo.xml and the icon name <id>.
inline constexpr char LumoraAppId[] = "io.github.pnglumora.PNGLumora";

// The application icon at every size kept in the program's resources (16 to 256 pixels).
QIcon LumoraAppIcon();
