// The command lines of the simulator:
//   set <node> <pool> <range> <hex>                 the bytes of a range
//   fault <node> silent|refuse|version on|off       a fault on or off
//   fault <node> drop every <k>|next <k>|off        dropped frames
//   fault <node> copy every <k> after <ms>[-<ms>]|off  every k-th answer to an
//                                                   order frame sent again
//                                                   that late (1-10000 ms)
//   echo <node> <pool> <range> <to-pool> <to-range> an echo rule
//   quit                                            ends the simulator
// A line that is not one of these gives "error <reason>: <line>".
#include <charconv>
#include <sstream>

#include "KS_Simulator.h"

namespace {

// Accepts a decimal number only if it fills the whole text and fits T: "12x" stops early, and
// 70000 is out of range for uint16_t. Leading spaces and a plus sign are refused too. The value
// may have been written even when the result is false, as with "12x", so callers must look at the
// result first.
template <class T>
bool Number(const std::string& text, T& value)
{
    const char* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, value);
    return !text.empty() && ec == std::errc() && ptr == end;
}

// Two digits make one byte, so "0aff" gives 0x0a and 0xff. On a bad digit the bytes read so far
// stay in the vector, which is then of no use to the caller.
bool FromHex(const std::string& text, std::vector<uint8_t>& bytes)
{
    if (text.empty() || text.size() % 2 != 0)
        return false;
    bytes.clear();
    for (size_t i = 0; i < text.size(); i += 2) {
        uint8_t byte = 0;
        const auto [ptr, ec] = std::from_chars(text.data() + i, text.data() + i + 2, byte, 16);
        // The end pointer has to be checked as well: "1g" parses as 1 without an error but uses
        // only one of the two characters.
        if (ec != std::errc() || ptr != text.data() + i + 2)
            return false;
        bytes.push_back(byte);
    }
    return true;
}

} // namespace

// Only reports the change. Command has already stored the setting in the node's KS_Faults by the
// time it calls this.
void KS_Simulator::SetFault(uint32_t node, const std::string& kind, const std::string& setting)
{
    Report("fault " + std::to_string(node) + " " + kind + " " + setting);
}

// Returns false only for "quit". Blank lines and refused commands return true, so a mistyped line
// does not end the simulator.
bool KS_Simulator::Command(const std::string& line)
{
    std::istringstream in(line);
    std::vector<std::string> words;
    for (std::string word; in >> word;)
        words.push_back(word);
    auto refuse = [&](const std::string& reason) {
        Report("error " + reason + ": " + line);
        return true;
    };
    if (words.empty())
        return true;
    const std::string& verb = words[0];
    // Comes before the node is parsed, since this command has none. Further words on the line are
    // ignored.
    if (verb == "quit")
        return false;
    uint32_t node = 0;
    if (words.size() < 2 || !Number(words[1], node))
        return refuse(verb == "set" || verb == "fault" || verb == "echo" ? "no node" : "unknown command");
    // Held until the function returns, so the several fields of one fault change together. The
    // mutex is recursive, so functions called from here may lock it again on the same thread.
    std::lock_guard<std::recursive_mutex> guard(iLock);
    size_t index = 0;
    // The check above lets an unknown verb through when a valid number follows it, as in "foo 3".
    if (verb != "set" && verb != "fault" && verb != "echo")
        return refuse("unknown command");
    // Find also gives the node's position, which selects its entry in iFaults further down.
    if (!Find(node, &index))
        return refuse("unknown node");
    if (verb == "set") {
        uint16_t pool = 0;
        uint16_t range = 0;
        std::vector<uint8_t> bytes;
        if (words.size() != 5 || !Number(words[2], pool) || !Number(words[3], range) || !FromHex(words[4], bytes))
            return refuse("usage set <node> <pool> <range> <hex>");
        if (!SetValue(node, pool, range, bytes))
            return refuse("no such range of that size");
        return true;
    }
    if (verb == "echo") {
        uint16_t w[4] = {};
        if (words.size() != 6 || !Number(words[2], w[0]) || !Number(words[3], w[1]) || !Number(words[4], w[2]) ||
            !Number(words[5], w[3]))
            return refuse("usage echo <node> <pool> <range> <to-pool> <to-range>");
        if (!AddEcho(node, w[0], w[1], w[2], w[3]))
            return refuse("no such range");
        return true;
    }
    // fault
    KS_Faults& faults = iFaults[index];
    // With only two words the kind stays empty, matches none of the cases and ends at the general
    // usage message.
    const std::string kind = words.size() > 2 ? words[2] : std::string();
    if (kind == "silent" || kind == "refuse" || kind == "version") {
        if (words.size() != 4 || (words[3] != "on" && words[3] != "off"))
            return refuse("usage fault <node> " + kind + " on|off");
        const bool on = words[3] == "on";
        (kind == "silent" ? faults.silent : kind == "refuse" ? faults.refuse : faults.wrongVersion) = on;
        SetFault(node, kind, words[3]);
        return true;
    }
    if (kind == "drop") {
        uint32_t k = 0;
        // "off" ends both forms of dropping, which are otherwise independent: setting "every"
        // leaves a pending "next" in place, and the other way round.
        if (words.size() == 4 && words[3] == "off") {
            faults.dropEvery = 0;
            faults.dropNext = 0;
            SetFault(node, kind, "off");
            return true;
        }
        // "every" needs at least 2, while "next" also takes 0, which clears a pending count.
        if (words.size() != 5 || (words[3] != "every" && words[3] != "next") || !Number(words[4], k) ||
            (words[3] == "every" && k < 2))
            return refuse("usage fault <node> drop every <k>=2..|next <k>|off");
        if (words[3] == "every") {
            faults.dropEvery = k;
            faults.received = 0;
        } else {
            faults.dropNext = k;
        }
        SetFault(node, kind, words[3] + " " + words[4]);
        return true;
    }
    if (kind == "copy") {
        if (words.size() == 4 && words[3] == "off") {
            faults.copyEvery = 0;
            SetFault(node, kind, "off");
            return true;
        }
        uint32_t k = 0;
        uint32_t first = 0;
        uint32_t last = 0;
        // The seventh word exists only in a complete command. Otherwise the span stays empty and
        // fails to parse, and the size check below refuses the line.
        const std::string span = words.size() == 7 ? words[6] : std::string();
        const size_t dash = span.find('-');
        // A single number serves as both ends, so "20" gives 20 to 20 and "20-50" gives 20 to 50.
        // With a dash, a missing number on either side fails because Number refuses empty text.
        const bool spanOk = dash == std::string::npos
                                ? Number(span, first) && (last = first, true)
                                : Number(span.substr(0, dash), first) && Number(span.substr(dash + 1), last);
        // Since first may not exceed last, testing first against 0 and last against 10000 keeps
        // both within 1 to 10000.
        if (words.size() != 7 || words[3] != "every" || !Number(words[4], k) || k == 0 || words[5] != "after" ||
            !spanOk || first == 0 || first > last || last > 10000)
            return refuse("usage fault <node> copy every <k>=1.. after <ms>[-<ms>] (1-10000)|off");
        // All four fields are set together, because "off" clears only copyEvery and leaves the old
        // delays and count behind.
        faults.copyEvery = k;
        faults.copyMinMs = first;
        faults.copyMaxMs = last;
        faults.answered = 0;
        SetFault(node, kind, "every " + words[4] + " after " + span);
        return true;
    }
    return refuse("usage fault <node> silent|refuse|version|drop|copy ...");
}
