/*
 * Decodes a picture file by its suffix, without probing its contents.
 */
#include "stored_picture.h"

#include <QFileInfo>
#include <QImageReader>

namespace zorvek {

QImage ReadStoredPicture(const QString& Path)
{
    QImageReader Reader(Path, QFileInfo(Path).suffix().toLatin1());
    Reader.setAutoDetectImageFormat(false);
    // Null when the file cannot be opened or decoded.
    return Reader.read();
}

}  // namespace zorvek
