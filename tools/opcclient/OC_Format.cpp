// The fields of opcclient's value records.
#include "OC_Format.h"

#include <QString>

#include <charconv>
#include <limits>

namespace {

template <class Integer>
void AppendInteger(std::string& line, Integer value)
{
    char digits[24];
    const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    line.append(digits, end);
}

// `value` in at least `width` digits, zeros in front.
void AppendPadded(std::string& line, unsigned value, size_t width)
{
    char digits[16];
    const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    const size_t count = static_cast<size_t>(end - digits);
    if (count < width)
        line.append(width - count, '0');
    line.append(digits, end);
}

// A text of ASCII units alone is its own UTF-8; false (nothing appended)
// for any other.
bool AppendAscii(std::string& line, const OLECHAR* text, UINT length)
{
    UINT units = 0;
    while (units < length && text[units] != 0) {
        if (text[units] >= 0x80)
            return false;
        ++units;
    }
    const size_t at = line.size();
    line.resize(at + units);
    for (UINT i = 0; i < units; ++i)
        line[at + i] = static_cast<char>(text[i]);
    return true;
}

// The conversion itself: every type and form the common ones above leave.
void AppendConverted(std::string& line, const VARIANT& value)
{
    VARIANT text;
    VariantInit(&text);
    if (FAILED(VariantChangeTypeEx(&text, &value, LOCALE_EN_US, 0, VT_BSTR)))
        return;
    if (text.bstrVal != nullptr)
        line += QString::fromUtf16(text.bstrVal).toStdString();
    VariantClear(&text);
}

} // namespace

void OC_AppendValue(std::string& line, const VARIANT& value)
{
    switch (value.vt) {
    case VT_EMPTY: return;
    case VT_I1: AppendInteger(line, static_cast<signed char>(value.cVal)); return;
    case VT_UI1: AppendInteger(line, value.bVal); return;
    case VT_I2: AppendInteger(line, value.iVal); return;
    case VT_UI2: AppendInteger(line, value.uiVal); return;
    case VT_I4: AppendInteger(line, value.lVal); return;
    case VT_UI4: AppendInteger(line, value.ulVal); return;
    case VT_INT: AppendInteger(line, value.intVal); return;
    case VT_UINT: AppendInteger(line, value.uintVal); return;
    case VT_I8: AppendInteger(line, value.llVal); return;
    case VT_UI8: AppendInteger(line, value.ullVal); return;
    // Without VARIANT_ALPHABOOL a truth is a number.
    case VT_BOOL: line += value.boolVal != VARIANT_FALSE ? "-1" : "0"; return;
    case VT_BSTR:
        if (value.bstrVal == nullptr ||
            AppendAscii(line, value.bstrVal, SysStringLen(value.bstrVal)))
            return;
        break;
    default: break;
    }
    AppendConverted(line, value);
}

void OC_AppendText(std::string& line, const OLECHAR* text)
{
    if (text == nullptr || AppendAscii(line, text, std::numeric_limits<UINT>::max()))
        return;
    line += QString::fromUtf16(text).toStdString();
}

void OC_AppendQuality(std::string& line, WORD quality)
{
    static constexpr char kHex[] = "0123456789ABCDEF";
    const char text[6] = {'0', 'x', kHex[(quality >> 12) & 15], kHex[(quality >> 8) & 15],
                          kHex[(quality >> 4) & 15], kHex[quality & 15]};
    line.append(text, sizeof text);
}

void OC_AppendTime(std::string& line, const FILETIME& time)
{
    // The values of one read come with few times (a pool's values share
    // theirs, and come together): the text of the last time is kept, per
    // thread, for the next line.
    thread_local FILETIME lastTime{};
    thread_local char lastText[32];
    thread_local size_t lastSize = 0;
    if (lastSize != 0 && time.dwLowDateTime == lastTime.dwLowDateTime &&
        time.dwHighDateTime == lastTime.dwHighDateTime) {
        line.append(lastText, lastSize);
        return;
    }
    SYSTEMTIME st{};
    if (!FileTimeToSystemTime(&time, &st))
        return;
    const size_t start = line.size();
    // Each field at its width, followed by its mark.
    const struct
    {
        unsigned value;
        size_t width;
        char mark;
    } fields[] = {{st.wYear, 4, '-'},   {st.wMonth, 2, '-'},  {st.wDay, 2, 'T'},
                  {st.wHour, 2, ':'},   {st.wMinute, 2, ':'}, {st.wSecond, 2, '.'},
                  {st.wMilliseconds, 3, 'Z'}};
    for (const auto& field : fields) {
        AppendPadded(line, field.value, field.width);
        line += field.mark;
    }
    lastTime = time;
    lastSize = line.copy(lastText, sizeof lastText, start);
}
