#pragma once

#include <QIcon>
#include <QImageReader>
#include <QPixmap>
#include <QtCore/qglobal.h>

// The icon lives in a static library, whose resource initialiser the linker
// would drop unless something calls it.
inline void InitQuorixResources() { Q_INIT_RESOURCE(quorix); }

// The program icon, read as what it is: a reader left to guess loads every
// image plugin there is (GIF, ICO, JPEG with its library) to ask each.
inline QIcon QuorixIcon() {
  InitQuorixResources();
  QImageReader reader(QStringLiteral(":/quorix/clock.xpm"), "XPM");
  reader.setAutoDetectImageFormat(false);
  return QIcon(QPixmap::fromImage(reader.read()));
}
