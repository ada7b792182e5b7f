#include "Database/SoundDatabaseViewStatements.h"

#include "Database/SQLiteUtil.h"
#include "Util/StringUtil.h"

#include <algorithm>
#include <set>
#include <utility>

namespace Orvane
{
namespace
{
namespace ViewDb = VelkProtocolMessage::SoundDatabase;
using ViewSearch = ViewDb::SearchCondition;
using ViewSort = ViewDb::SortCondition;

const std::string& viewColumnName(const SoundDatabase& database, int column)
{
    return database.GetColumnDescriptor(column)->name;
}

void appendViewClause(std::string& where, const std::string& clause)
{
    if(!where.empty())
        where += " AND ";
    where += clause;
}

template <typename Values>
std::string viewInList(const std::string& column, const Values& values)
{
    std::string text = column + " IN (";
    SQLiteUtil::AppendLiteralList(values.begin(), values.end(), text);
    return text + ")";
}

// "(" + the parts joined by the separator + ")"; empty when there is no part.
std::string viewGroup(const std::vector<std::string>& parts, const char* separator)
{
    if(parts.empty())
        return std::string();
    std::string text = "(";
    for(size_t i = 0; i < parts.size(); ++i)
    {
        if(i > 0)
            text += separator;
        text += parts[i];
    }
    return text + ")";
}

const char* viewRatingOperator(int comparison)
{
    switch(comparison)
    {
    case ViewSearch::INT_OPERATOR_NOT_EQUAL_TO:
        return " != ";
    case ViewSearch::INT_OPERATOR_GREATER_THAN:
        return " > ";
    case ViewSearch::INT_OPERATOR_LESS_THAN:
        return " < ";
    case ViewSearch::INT_OPERATOR_GREATER_THAN_OR_EQUAL_TO:
        return " >= ";
    case ViewSearch::INT_OPERATOR_LESS_THAN_OR_EQUAL_TO:
        return " <= ";
    default:
        return " == ";
    }
}

// SQLite's deepest expression tree (SQLITE_MAX_EXPR_DEPTH): "a OR b OR c" nests one level per term.
constexpr int kDeepestExpression = 1000;
// A list of values (tags, tag groups, instruments, additional types) of at most this many entries is written term
// by term; a longer one is queried as one term over a table of its patterns, whatever its length.
constexpr size_t kLongestWrittenList = 100;
// The deepest WHERE written term by term: 12 clauses joined by AND, the tag clause's groups joined by AND and their
// tags joined by OR, then a LIKE over its two operands.
static_assert(12 + 2 * kLongestWrittenList + 2 < kDeepestExpression);

// The values in their first order, each once: a repeat adds nothing to an OR or an AND.
template <typename Value>
std::vector<Value> viewDistinct(const std::vector<Value>& values)
{
    std::vector<Value> distinct;
    std::set<Value> seen;
    for(const Value& value : values)
        if(seen.insert(value).second)
            distinct.push_back(value);
    return distinct;
}

// The text as a JSON string: quotes and backslashes escaped, control bytes as \u00XX, other bytes as they are.
void appendJsonString(std::string& json, const std::string& text)
{
    static const char hex[] = "0123456789abcdef";
    json += '"';
    for(const char c : text)
    {
        const auto byte = (unsigned char) c;
        if(c == '"' || c == '\\')
        {
            json += '\\';
            json += c;
        }
        else if(byte < 0x20)
        {
            json += "\\u00";
            json += hex[byte >> 4];
            json += hex[byte & 15];
        }
        else
            json += c;
    }
    json += '"';
}

/** The WHERE text of a search condition, and the tables of the long lists it queries (a WITH clause), or the first
    cause that keeps SQLite from running it. */
class ViewWhere
{
public:
    ViewWhere(const SoundDatabase& database, const ViewSearch& search) : database(database) { Build(search); }

    std::string where;
    std::string with;    // "WITH ... " (ending in a blank), or empty
    std::string refusal; // empty when SQLite can run the statement

private:
    const std::string& Name(int column) const { return viewColumnName(database, column); }

    void Add(const std::string& clause) { appendViewClause(where, clause); }

    // The pattern for a LIKE, noting a refusal when SQLite would refuse it.
    const std::string& Pattern(const char* what, const std::string& text, const std::string& pattern)
    {
        if(pattern.size() > SoundDatabaseViewStatements::LongestLikePattern && refusal.empty())
            refusal = std::string("its ") + what + " of " + std::to_string(text.size()) +
                      " bytes makes a LIKE pattern of " + std::to_string(pattern.size()) +
                      " bytes, which exceeds the limit of " +
                      std::to_string(SoundDatabaseViewStatements::LongestLikePattern) + " bytes";
        return pattern;
    }
    // The contains-test's pattern: "%" + text + ";%".
    const std::string& Contains(const char* what, const std::string& text)
    {
        contains = "%" + text + ";%";
        return Pattern(what, text, contains);
    }
    std::string ContainsTest(const char* what, int column, const std::string& text)
    {
        return Name(column) + " LIKE " + SQLiteUtil::MakeStringLiteral(Contains(what, text));
    }

    // A table of patterns named `table`, its rows given as JSON arrays (`rows`: "[...],[...]"), its columns read from
    // each row by `select`.
    void AddTable(const std::string& table, const std::string& columns, const std::string& select,
                  const std::string& rows)
    {
        with += with.empty() ? "WITH " : ", ";
        with += table + "(" + columns + ") AS MATERIALIZED (SELECT " + select + " FROM json_each(" +
                SQLiteUtil::MakeStringLiteral("[" + rows + "]") + ")) ";
    }

    void Build(const ViewSearch& search);
    void AddInstruments(const ViewSearch& search);
    void AddTagGroups(const ViewSearch& search);
    void AddAdditionalTypes(const std::vector<std::string>& types, bool excluded);
    std::string KeywordClause(const ViewSearch& search);

    const SoundDatabase& database;
    std::string contains;
};

void ViewWhere::Build(const ViewSearch& search)
{
    if(search.data_type_size() > 0)
        Add(viewInList(Name(ViewDb::COLUMN_DATA_TYPE), search.data_type()));
    if(!search.genre().empty())
        Add(ContainsTest("genre", ViewDb::COLUMN_GENRE, search.genre()));
    AddInstruments(search);
    if(search.has_rating())
    {
        std::string clause = Name(ViewDb::COLUMN_RATING) + viewRatingOperator(search.rating().comparison_operator());
        StringUtil::Append(clause, search.rating().rating());
        Add(clause);
    }
    AddTagGroups(search);
    if(!search.keyword().empty())
        Add(KeywordClause(search));
    if(search.color_size() > 0)
        Add(viewInList(Name(ViewDb::COLUMN_COLOR), search.color()));
    if(search.collection_name_size() > 0)
    {
        std::string clause = Name(ViewDb::COLUMN_COLLECTION_NAME) + " IN (";
        for(int i = 0; i < search.collection_name_size(); ++i)
        {
            if(i > 0)
                clause += ',';
            clause += SQLiteUtil::MakeStringLiteral(search.collection_name(i));
        }
        Add(clause + ")");
    }
    if(!search.product().empty())
        Add(SQLiteUtil::MakeEqualsExpression(Name(ViewDb::COLUMN_PRODUCT), search.product()));
    AddAdditionalTypes({search.additional_type().begin(), search.additional_type().end()}, false);
    AddAdditionalTypes({search.exclude_additional_type().begin(), search.exclude_additional_type().end()}, true);
    if(search.has_write_protected())
    {
        const ViewSearch::WriteProtected& condition = search.write_protected();
        Add(Name(ViewDb::COLUMN_WRITE_PROTECTED) +
            (condition.comparison_operator() == ViewSearch::INT_OPERATOR_NOT_EQUAL_TO ? " != " : " == ") +
            (condition.write_protected() ? "1" : "0"));
    }
}

void ViewWhere::AddInstruments(const ViewSearch& search)
{
    // An entry with neither category would give "()": such entries add nothing.
    std::vector<std::pair<std::string, std::string>> entries;
    for(const ViewDb::Instrument& instrument : search.instrument())
        if(!instrument.main_category().empty() || !instrument.sub_category().empty())
            entries.emplace_back(instrument.main_category(), instrument.sub_category());
    entries = viewDistinct(entries);
    if(entries.empty())
        return;
    if(entries.size() <= kLongestWrittenList)
    {
        std::vector<std::string> tests;
        for(const auto& [main, sub] : entries)
        {
            std::string test;
            if(!main.empty())
                test = ContainsTest("main category", ViewDb::COLUMN_INSTRUMENT_MAIN_CATEGORY, main);
            if(!sub.empty())
                test += (test.empty() ? "" : " AND ") +
                        ContainsTest("sub category", ViewDb::COLUMN_INSTRUMENT_SUB_CATEGORY, sub);
            tests.push_back("(" + test + ")");
        }
        Add(viewGroup(tests, " OR "));
        return;
    }
    // A category left empty is no test: null in the table.
    std::string rows;
    for(const auto& [main, sub] : entries)
    {
        rows += rows.empty() ? "[" : ",[";
        if(main.empty())
            rows += "null";
        else
            appendJsonString(rows, Contains("main category", main));
        rows += ',';
        if(sub.empty())
            rows += "null";
        else
            appendJsonString(rows, Contains("sub category", sub));
        rows += ']';
    }
    AddTable("ViewInstrumentPatterns", "main,sub", "value->>0,value->>1", rows);
    Add("EXISTS (SELECT 1 FROM ViewInstrumentPatterns AS p WHERE (p.main IS NULL OR " +
        Name(ViewDb::COLUMN_INSTRUMENT_MAIN_CATEGORY) + " LIKE p.main) AND (p.sub IS NULL OR " +
        Name(ViewDb::COLUMN_INSTRUMENT_SUB_CATEGORY) + " LIKE p.sub))");
}

void ViewWhere::AddTagGroups(const ViewSearch& search)
{
    // A group without tags would give "()": it adds nothing.
    std::vector<std::vector<std::string>> groups;
    size_t longestGroup = 0;
    for(const ViewSearch::TagGroup& group : search.tag_group())
        if(group.tag_size() > 0)
        {
            groups.push_back(viewDistinct(std::vector<std::string>(group.tag().begin(), group.tag().end())));
            longestGroup = std::max(longestGroup, groups.back().size());
        }
    groups = viewDistinct(groups);
    if(groups.empty())
        return;
    if(groups.size() <= kLongestWrittenList && longestGroup <= kLongestWrittenList)
    {
        std::vector<std::string> written;
        for(const std::vector<std::string>& group : groups)
        {
            std::vector<std::string> tags;
            for(const std::string& tag : group)
                tags.push_back(ContainsTest("tag", ViewDb::COLUMN_TAG, tag));
            written.push_back(viewGroup(tags, " OR "));
        }
        Add(viewGroup(written, " AND "));
        return;
    }
    // A row matches when each group has a tag it matches.
    std::string rows;
    for(size_t group = 0; group < groups.size(); ++group)
        for(const std::string& tag : groups[group])
        {
            rows += (rows.empty() ? "[" : ",[") + std::to_string(group) + ",";
            appendJsonString(rows, Contains("tag", tag));
            rows += ']';
        }
    AddTable("ViewTagPatterns", "grp,pattern", "value->>0,value->>1", rows);
    Add("(SELECT COUNT(DISTINCT p.grp) FROM ViewTagPatterns AS p WHERE " + Name(ViewDb::COLUMN_TAG) +
        " LIKE p.pattern) = " + std::to_string(groups.size()));
}

void ViewWhere::AddAdditionalTypes(const std::vector<std::string>& given, bool excluded)
{
    const std::vector<std::string> types = viewDistinct(given);
    if(types.empty())
        return;
    const char* what = excluded ? "excluded additional type" : "additional type";
    const std::string& column = Name(ViewDb::COLUMN_ADDITIONAL_TYPE);
    if(types.size() <= kLongestWrittenList)
    {
        std::vector<std::string> tests;
        for(const std::string& type : types)
            tests.push_back(column + (excluded ? " NOT LIKE " : " LIKE ") +
                            SQLiteUtil::MakeStringLiteral(Contains(what, type)));
        Add(viewGroup(tests, excluded ? " AND " : " OR "));
        return;
    }
    std::string rows;
    for(const std::string& type : types)
    {
        if(!rows.empty())
            rows += ',';
        appendJsonString(rows, Contains(what, type));
    }
    const std::string table = excluded ? "ViewExcludedTypePatterns" : "ViewTypePatterns";
    AddTable(table, "pattern", "value", rows);
    const std::string exists = "EXISTS (SELECT 1 FROM " + table + " AS p WHERE " + column + " LIKE p.pattern)";
    // As "NOT LIKE" of every type: a row without additional types is not taken.
    Add(excluded ? "(" + column + " IS NOT NULL AND NOT " + exists + ")" : exists);
}

std::string ViewWhere::KeywordClause(const ViewSearch& search)
{
    const std::string& keyword = search.keyword();
    std::string pattern;
    switch(search.keyword_search_option())
    {
    case ViewSearch::KEYWORD_SEARCH_OPTION_STARTS_WITH:
        pattern = keyword + "%";
        break;
    case ViewSearch::KEYWORD_SEARCH_OPTION_ENDS_WITH:
        pattern = "%" + keyword;
        break;
    case ViewSearch::KEYWORD_SEARCH_OPTION_MATCHES_EXACTLY:
        pattern = keyword;
        break;
    default:
        pattern = "%" + keyword + "%";
        break;
    }
    const std::string literal = SQLiteUtil::MakeStringLiteral(pattern);

    const SQLiteDatabase::ColumnDescriptor* column = database.GetColumnDescriptor(search.column_to_search());
    if(column != nullptr && (column->flags & SQLiteDatabase::ColumnDescriptor::KeywordSearchable))
    {
        // An exact match compares with "=", which takes a text of any length.
        if(search.keyword_search_option() == ViewSearch::KEYWORD_SEARCH_OPTION_MATCHES_EXACTLY)
            return column->name + " = " + literal;
        Pattern("keyword", keyword, pattern);
        return column->name + " LIKE " + literal;
    }
    Pattern("keyword", keyword, pattern);
    std::vector<std::string> names;
    database.GetAllKeywordSearchableColumns(names);
    std::vector<std::string> terms;
    for(const std::string& name : names)
        terms.push_back(name + " LIKE " + literal);
    return viewGroup(terms, " OR ");
}

} // namespace

std::string SoundDatabaseViewStatements::BuildOrderClause(const SoundDatabase& database, const ViewSort& sort)
{
    // The columns of each sort key, in the order of the keys' values.
    static const std::vector<int> keyColumns[] = {
        {ViewDb::COLUMN_DATA_TYPE},
        {ViewDb::COLUMN_NAME},
        {ViewDb::COLUMN_INSTRUMENT_MAIN_CATEGORY, ViewDb::COLUMN_INSTRUMENT_SUB_CATEGORY},
        {ViewDb::COLUMN_AUTHOR},
        {ViewDb::COLUMN_SONG_TITLE},
        {ViewDb::COLUMN_SONG_ARTIST},
        {ViewDb::COLUMN_CREATED_DATE_TIME},
        {ViewDb::COLUMN_LAST_MODIFIED_DATE_TIME},
        {ViewDb::COLUMN_LAST_ACCESSED_DATE_TIME},
        {ViewDb::COLUMN_TOTAL_PLAY_TIME},
        {ViewDb::COLUMN_RATING},
        {ViewDb::COLUMN_COLLECTION_NAME, ViewDb::COLUMN_INDEX_IN_COLLECTION},
        {ViewDb::COLUMN_COLOR},
        {ViewDb::COLUMN_IS_IN_PROGRAM_BANK, ViewDb::COLUMN_BANK_AND_PROGRAM},
        {ViewDb::COLUMN_PRODUCT},
        {ViewDb::COLUMN_ADDITIONAL_TYPE},
        {ViewDb::COLUMN_WRITE_PROTECTED},
    };
    constexpr int numKeys = int(sizeof(keyColumns) / sizeof(keyColumns[0]));

    const auto term = [&](int column, bool descending)
    {
        const SQLiteDatabase::ColumnDescriptor* descriptor = database.GetColumnDescriptor(column);
        std::string text = descriptor->name;
        if(descriptor->type == SQLiteDatabase::ColumnDescriptor::VarChar)
            text += " COLLATE NOCASE";
        return text + (descending ? " DESC" : " ASC");
    };

    // A key met again adds nothing: the rows it would order are equal in it already. So at most 17 keys remain.
    std::vector<std::string> terms;
    std::vector<bool> used(numKeys, false);
    for(const ViewSort::SortKeyOrder& keyOrder : sort.sort_key_order())
    {
        const int key = keyOrder.key();
        if(key < 0 || key >= numKeys || used[(size_t) key])
            continue;
        used[(size_t) key] = true;
        const bool descending = keyOrder.order() == ViewSort::ORDER_DESCENDING;
        for(int column : keyColumns[key])
            terms.push_back(term(column, descending || column == ViewDb::COLUMN_IS_IN_PROGRAM_BANK));
    }
    terms.push_back(term(ViewDb::COLUMN_ID, false)); // a total order

    std::string clause = " ORDER BY ";
    for(size_t i = 0; i < terms.size(); ++i)
    {
        if(i > 0)
            clause += ", ";
        clause += terms[i];
    }
    return clause;
}

SoundDatabaseViewStatements::Where SoundDatabaseViewStatements::BuildWhere(const SoundDatabase& database,
                                                                           const ViewSearch& search)
{
    const ViewWhere built(database, search);
    return {built.with, built.where, built.refusal};
}
} // namespace Orvane
