#pragma once
// Text conversion between QXString and QString at the edge of the Qt widgets.
// Pure functions, any thread.

#include "QXString.h"

#include <QString>

inline QString QXToQString(const QXString& text) {
    return QString::fromStdWString(text.Std());
}
inline QXString QXFromQString(const QString& text) {
    return QXString(text.toStdWString());
}
