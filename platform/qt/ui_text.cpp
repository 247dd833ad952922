/*
 * Converts text between QString and two byte forms, Windows-1252 and Qt's file name encoding, with
 * one function for each direction.
 */
#include "platform/qt/ui_text.h"

#include <QFile>

#include "platform/windows1252.h"

QString UiText(std::string_view bytes) {
    const std::u16string text = platform::Windows1252ToUtf16(bytes);
    // The explicit length keeps fromUtf16 from stopping at a NUL inside the text.
    return QString::fromUtf16(text.data(), qsizetype(text.size()));
}

std::string UiBytes(const QString& text) {
    return platform::Utf16ToWindows1252(
        std::u16string_view(reinterpret_cast<const char16_t*>(text.utf16()), size_t(text.size())));
}

QString FileNameText(std::string_view name) {
    return QFile::decodeName(QByteArray(name.data(), qsizetype(name.size())));
}

std::string FileNameBytes(const QString& name) { return QFile::encodeName(name).toStdString(); }
