#pragma once

#include <QtCore/qglobal.h>

// The icon lives in a static library, whose resource initialiser the linker
// would drop unless something calls it.
inline void InitQuorixResources() { Q_INIT_RESOURCE(quorix); }
