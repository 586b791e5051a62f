// The bare read of a text list that the list benchmarks measure against:
// every field of every line through KOF_CSVFormat, counted.
#ifndef BENCH_CSV_READ_H
#define BENCH_CSV_READ_H

#include <cstddef>

#include "KOF_CSVFormat.h"
#include "TOM_String.h"

inline size_t CountCsvFields(const TOM_String& name)
{
    KOF_CSVFormat reader(name);
    reader.ReadHeader();
    size_t fields = 0;
    TOM_String field;
    while (reader.NextLine()) {
        while (reader.NextField(field))
            ++fields;
    }
    return fields;
}

#endif
