#pragma once

#include <QImage>
#include <QString>

namespace zorvek {

// Reads one of the program's own pictures, whose kind its name's suffix tells. Qt would
// otherwise load every image plugin to ask whether one reads that kind better than its
// own reader, which costs more than the decoding at start-up.
QImage ReadStoredPicture(const QString& Path);

}  // namespace zorvek
