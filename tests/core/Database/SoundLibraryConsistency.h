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
    passes its integrity check; every row of a sound with a file of its own has that file, complete (it reads as a
    stored object whose object information carries the row's UUID; a sample or multisample of a bank has none);
    every file under the sound folder has its row; no hidden (temporary or journal) file lies in the library's folders; and every source file is either at
    its path with its bytes, or in the library with its row and its bytes. Files under the collection folder
    belong to banks and collections and are checked for hidden files only. No test framework: fuzz harnesses
    use it too. */
std::vector<std::string> CheckSoundLibraryConsistency(SoundLibrary& library,
                                                      const std::vector<ImportSourceFile>& sources = {});
} // namespace Orvane::DatabaseTest
