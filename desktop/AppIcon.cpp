/*
 * Registers one embedded PNG per size in a QIcon, for example :/icons/48.png as 48x48.
 */
#include "AppIcon.h"

#include <QString>

QIcon LumoraAppIcon() {
  QIcon Icon;
  for (const int Size : {16, 32, 48, 64, 128, 256})
    Icon.addFile(QString(":/icons/%1.png").arg(Size), QSize(Size, Size));
  return Icon;
}
