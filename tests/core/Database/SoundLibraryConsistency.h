#pragma once
#include <Poco/UUID.h>

#include <string>
#include <vector>

namespace Orvane
{
class SoundLibrary;
}

namespace Orvane::DatabaseTest
{
/** A file handed to an import, as it was before the import: its path, its bytes and the UUID of its sound. */
struct ImportSourceFile
{
    std::string path;
    std::string bytes;
    Poco::UUID uuid;
};

/** The ways the set-up library and its folders disagree, one line each; empty when they agree: the database
    passes its integrity check; every row of a sound with a file of its own has that file, complete, and the file's
    object information carries the row's UUID and name; a sample or multisample of a bank without a file of its own
    has its bank's file in the collection folder; every file under the sound folder has its row; no hidden
    (temporary, staged or journal) file lies in the library's folders; every source file is either at its path with
    its bytes, or in the library with its row and its bytes; and the library file of a row whose UUID has known
    versions holds exactly the bytes of one of them. Files under the collection folder belong to banks and
    collections and are checked for hidden files only. No test framework: fuzz harnesses use it too. */
std::vector<std::string> CheckSoundLibraryConsistency(SoundLibrary& library,
                                                      const std::vector<ImportSourceFile>& sources = {},
                                                      const std::vector<ImportSourceFile>& versions = {});

/** The first ten problems, one a line, and how many there were when more: for a failed check's message. */
std::string ProblemsText(const std::vector<std::string>& problems);
} // namespace Orvane::DatabaseTest
