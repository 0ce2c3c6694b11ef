// Reader of the design-plate table file: one plate per line, "name x y a b".
#ifndef MEASURE_BIM_TABLE_H
#define MEASURE_BIM_TABLE_H

#include <istream>
#include <string>

#include "Libapi.h"

namespace measure {

// Fills table (zeroed first) from the text; on failure returns false with
// "line N: ..." in error and leaves the table zeroed.
bool ParseBimTable(std::istream& in, LibapiBimData& table, std::string& error);

// As ParseBimTable, reading the file at path; errors name the file.
bool ReadBimFile(const std::string& path, LibapiBimData& table, std::string& error);

}  // namespace measure

#endif
