// The exact characters of a text, for case-sensitive comparison (the string
// type's own equality ignores case).
#ifndef TXT_TEST_BYTES_H
#define TXT_TEST_BYTES_H

#include <QString>

#include <string>

inline std::string Bytes(const QString& text)
{
    const QByteArray latin1 = text.toLatin1();
    return std::string(latin1.constData(), static_cast<size_t>(latin1.size()));
}

#endif
