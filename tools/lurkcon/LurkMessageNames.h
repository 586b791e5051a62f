// The catalogue of rilk's diagnosis event names for the console reader: one
// constant table per severity (the same id can carry another name under
// another severity), and the module and class names that stand in for an
// event without a name. An event id tells its module (id / 10000) and, in
// module 5, the controller network, its class (id / 1000).
//
// The tables are constants, complete before main runs; nothing fills or
// changes them at run time.
#ifndef LURK_MESSAGE_NAMES_H
#define LURK_MESSAGE_NAMES_H

#include <array>
#include <cstdint>
#include <span>
#include <string>

// Severities of a diagnosis record.
constexpr uint32_t LURK_INFO = 0;
constexpr uint32_t LURK_WARN = 1;
constexpr uint32_t LURK_ERR = 2;

struct MessageName
{
    uint32_t id;
    const char* name;
};

// The name of event `id` under `severity` (0 INFO, 1 WARN, 2 ERR); null
// for an id without a name there and for any other severity.
const char* lookupMessageName(uint32_t severity, uint32_t id);
// The rows of one severity in ascending id order; empty for any other
// severity.
std::span<const MessageName> MessageNames(uint32_t severity);

// The module codes, indexed by id / 10000.
inline constexpr std::array<const char*, 17> ModuleCodes = {
    "invalid", "MC ", "PG ", "invalid", "DD ", "KK ", "ZB ", "PLS", "NL ",
    "DI ",     "TO ", "VHW", "VDP",     "PBD", "KO ", "WB ", "MOD"};
// The class names of module 5, indexed by id / 1000 - kFirstNetClass.
constexpr uint32_t kFirstNetClass = 50;
inline constexpr std::array<const char*, 6> NetClassNames = {
    "Ctrl   ", "Net    ", "Prim   ", "Second ", "Proto  ", "Link   "};

// The module code of event `id`; for a module beyond the table its number,
// left-aligned in three characters (note 1).
std::string ModuleCodeOf(uint32_t id);
// The class name of event `id` of module 5; for a class beyond the table
// its number, left-aligned in seven characters (note 1).
std::string NetClassOf(uint32_t id);

// Notes
// 1. The two tables end at module 16 and at classes 50 to 55, but a
//    record's id is whatever the service sends. An id beyond a table prints
//    its number in the table's width, so that the columns of the line stay
//    where they are and nothing is read past a table.

#endif
