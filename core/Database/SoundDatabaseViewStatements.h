#pragma once
#include "Database/SoundDatabase.h"
#include "Database/SoundDatabaseSearchCondition.pb.h"
#include "Database/SoundDatabaseSortCondition.pb.h"

#include <cstddef>
#include <string>

namespace Orvane
{
/** The SQL text of a sound database view's conditions: the WHERE text of a search condition and the ORDER BY clause
    of a sort condition, built within SQLite's limits. A sort key, a tag of a group, a tag group, an instrument or an
    additional type given again is written once; a list of more than a hundred tags, tag groups, instruments or
    additional types is queried as one term over a table of its patterns (a WITH clause), so that its length costs no
    term each. What no form can run (a LIKE pattern or a statement longer than SQLite takes) is named as a refusal.
    Stateless; any thread. */
namespace SoundDatabaseViewStatements
{
// SQLite's limits that a search condition meets (those of a connection opened with SQLite's defaults): the bytes of
// a LIKE pattern and of a statement.
constexpr size_t LongestLikePattern = 50000;
constexpr size_t LongestStatement = 1000000000;

struct Where
{
    std::string with;    // "WITH ... " (ending in a blank) before the SELECT, or empty
    std::string where;   // the WHERE text without "WHERE", or empty
    std::string refusal; // empty when SQLite can run the statement; else its cause ("its tag of ... bytes ...")
};

Where BuildWhere(const SoundDatabase& database, const VelkProtocolMessage::SoundDatabase::SearchCondition& search);

// " ORDER BY " + a term per column of each sort key, the key's first time only, then "ID ASC".
std::string BuildOrderClause(const SoundDatabase& database,
                             const VelkProtocolMessage::SoundDatabase::SortCondition& sort);
} // namespace SoundDatabaseViewStatements
} // namespace Orvane
