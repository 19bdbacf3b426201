// The chunks of a PNG file by type, read straight from its bytes, so a test
// can check what a decoder would hide: the colour type, the palette and its
// transparency.
#pragma once

#include <QByteArray>
#include <QMap>
#include <QtEndian>

namespace talvenor::test {

// Empty when the signature or a chunk length is wrong.
inline QMap<QByteArray, QByteArray> png_chunks(const QByteArray& png) {
    QMap<QByteArray, QByteArray> chunks;
    if (!png.startsWith(QByteArray("\x89PNG\r\n\x1a\n", 8))) return chunks;
    qsizetype at = 8;
    while (at + 12 <= png.size()) {
        const auto length = qFromBigEndian<quint32>(png.constData() + at);
        if (at + 12 + qsizetype(length) > png.size()) return {};
        const QByteArray type = png.mid(at + 4, 4);
        chunks[type] += png.mid(at + 8, length);  // IDAT may come in several
        at += 12 + qsizetype(length);
    }
    return chunks;
}

}  // namespace talvenor::test
