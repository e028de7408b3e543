// support/odbc_setup.h
// The machine's ODBC set-up as the configuration utility sees it: the system data sources and
// the installed drivers of the unixODBC driver manager, and adding or removing a system data
// source through the ODBC installer library.
#pragma once
#include <string>
#include <utility>
#include <vector>

namespace vlzt {

// The most characters of a data source name.
inline constexpr size_t kDataSourceNameLimit = 32;

// The names of the system data sources, in the order the driver manager gives them. A name
// longer than kDataSourceNameLimit is left out (it could not be selected whole). Empty when
// there are none or the driver manager cannot be asked.
std::vector<std::string> vlZTDB_DataSources();

// The descriptions of the installed drivers (the sections of odbcinst.ini), in file order.
std::vector<std::string> vlZTDB_Drivers();

// 1 when `name` can name a data source: 1 to kDataSourceNameLimit printable characters, none
// of []{}(),;?*=!@\ and no leading or trailing space. 0 otherwise.
int vlZTDB_ValidDataSourceName(const std::string& name);

// Writes the system data source `name` for the installed driver `driver` with the settings
// `fields` (key and value; an empty value is left out), replacing a data source of that name.
// Keys are plain words; values may not hold line breaks or other control characters, so that
// nothing written can start a line of its own in odbc.ini. Returns 1, or 0 with `error` set
// (a bad name, an unknown driver, a refused key or value, or the installer's own answer).
int vlZTDB_WriteDataSource(const std::string& name, const std::string& driver,
                           const std::vector<std::pair<std::string, std::string>>& fields,
                           std::string& error);

// Removes the system data source `name`; 1 when it is gone.
int vlZTDB_RemoveDataSource(const std::string& name);

}  // namespace vlzt
