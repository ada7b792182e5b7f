#include "Database/WaitingRuns.h"

#include "Database/ImportJournal.h"
#include "Database/LibraryFolder.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <sys/stat.h>

namespace Orvane
{
namespace
{
// Whether a hidden file of the run stands beside the library path (or its folder cannot be listed to tell), found
// beneath the library's folder.
bool waitingRunMayWaitBeside(const LibraryFolder& folder, const std::string& libraryPath, const std::string& run)
{
    const std::filesystem::path path(libraryPath);
    const std::string prefix = "." + path.filename().string() + ".import-";
    std::vector<std::string> names;
    if(!folder.List(path.parent_path().string(), names))
        return errno != ENOENT;
    for(const std::string& name : names)
        if(name.compare(0, prefix.size(), prefix) == 0 && ImportJournal::NameIsOfRun(name, run))
            return true;
    return false;
}

std::string waitingFileNameOf(const std::string& path)
{
    return std::filesystem::path(path).filename().string();
}
} // namespace

std::string WaitingRuns::FolderUnlisted(const std::string& folder, const std::string& cause)
{
    // The folder as messages name it, without the separator a folder's path ends with.
    const std::string text = folder.size() > 1 && folder.back() == '/' ? folder.substr(0, folder.size() - 1) : folder;
    return "the journals folder '" + text + "' cannot be listed (" + cause + ")";
}

std::string WaitingRuns::JournalUnreadable(const std::string& path, const std::string& cause)
{
    return "the import journal '" + path + "' cannot be read (" + cause + ")";
}

void WaitingRuns::List(const LibraryFolder& folder, const std::string& libraryFolder, CommittedJournals& known,
                       const RecordedCommits& recorded)
{
    committed.clear();
    unreadable.clear();
    unlisted.clear();
    mFolder = &folder;
    if(libraryFolder.empty())
        return;
    std::vector<std::pair<std::string, struct stat>> journals;
    std::vector<std::string> names;
    if(!folder.List(libraryFolder, names))
    {
        // The folder on the way (the journals folder itself included) that refuses, and what stands there.
        unlisted = FolderUnlisted(libraryFolder, folder.FolderProblem(libraryFolder, errno));
        return;
    }
    const std::filesystem::path base(libraryFolder);
    for(const std::string& name : names)
    {
        if(ImportJournal::RunOfFileName(name).empty())
            continue;
        const std::string path = (base / name).string();
        struct stat info
        {
        };
        if(folder.Status(path, info))
            journals.emplace_back(path, info);
        else if(errno != ENOENT) // gone meanwhile: its run has ended
            unreadable.emplace_back(path, std::strerror(errno));
    }
    // The database's commit records are read only when a journal's own mark does not tell.
    std::map<std::string, int64_t> sequences;
    bool sequencesRead = false;
    const auto recordedSequence = [&](const std::string& run)
    {
        std::string unknown;
        if(!sequencesRead && !recorded(sequences, unknown))
            sequences.clear(); // the journals' own marks still tell
        sequencesRead = true;
        const auto found = sequences.find(run);
        return found != sequences.end() ? found->second : int64_t(0);
    };
    for(const auto& [path, info] : journals)
    {
        const std::string run = ImportJournal::RunOfFileName(waitingFileNameOf(path));
        std::shared_ptr<const ImportJournalIndex> journal = known.Known(path, info);
        int64_t sequence =
            journal != nullptr && journal->MarkedSequence() > 0 ? journal->MarkedSequence() : recordedSequence(run);
        if(sequence <= 0 && journal == nullptr)
        {
            int openError = 0;
            sequence = ImportJournal::MarkedSequence(folder, path, &openError);
            if(openError != 0 && openError != ENOENT)
                unreadable.emplace_back(path, std::strerror(openError));
        }
        if(sequence <= 0)
            continue; // not committed (or still running)
        if(journal == nullptr)
        {
            std::string problem;
            int readError = 0;
            journal = known.Read(folder, path, info, problem, readError);
            // A committed run's journal that cannot be read or parsed: what its run left waiting is unknown.
            if(journal == nullptr && readError != ENOENT)
                unreadable.emplace_back(path, problem);
        }
        // A journal of another run or library is moved aside by the next write's resolution.
        if(journal != nullptr && journal->Run() == run && journal->LibraryFolder() == libraryFolder)
            committed.push_back({sequence, path, std::move(journal)});
    }
    std::sort(committed.begin(), committed.end(), [](const Run& a, const Run& b) { return a.sequence > b.sequence; });
    known.KeepOnly(journals);
}

CommittedFileReader::Waiting WaitingRuns::LookUp(const std::string& libraryPath) const
{
    CommittedFileReader::Waiting waiting;
    if(!unlisted.empty())
    {
        waiting.cannotTell = unlisted;
        return waiting;
    }
    for(const auto& [path, cause] : unreadable)
        if(mFolder != nullptr &&
           waitingRunMayWaitBeside(*mFolder, libraryPath, ImportJournal::RunOfFileName(waitingFileNameOf(path))))
        {
            waiting.cannotTell = JournalUnreadable(path, cause);
            return waiting;
        }
    std::vector<std::string> staged;
    for(const Run& run : committed)
    {
        std::string problem;
        if(!run.journal->StagedFilesOf(libraryPath, staged, problem))
        {
            waiting.staged.clear();
            waiting.cannotTell = JournalUnreadable(run.path, problem);
            return waiting;
        }
        // The path asked is a library path; each staged file must be one of the run's beside it.
        for(std::string& file : staged)
            if(ImportJournal::StagedBesideTarget({libraryPath, file, std::string()}, run.journal->Run()))
                waiting.staged.push_back(std::move(file));
    }
    return waiting;
}

std::map<std::string, std::string>
WaitingRuns::FirstStagedFiles(const std::function<bool(const std::string&)>& isLibraryPath) const
{
    std::map<std::string, std::string> waiting;
    for(const Run& run : committed)
    {
        std::map<std::string, std::string> ofRun; // the first still there of each target, in the journal's order
        std::string problem;
        run.journal->ForEachStaged(
            [&](const std::string& target, const std::string& file)
            {
                if(waiting.count(target) != 0 || ofRun.count(target) != 0 || !isLibraryPath(target) ||
                   !ImportJournal::StagedBesideTarget({target, file, std::string()}, run.journal->Run()))
                    return;
                struct stat info
                {
                };
                // A staged file that is gone has taken its place, or was superseded.
                if(mFolder != nullptr && mFolder->Status(file, info) && S_ISREG(info.st_mode))
                    ofRun.emplace(target, file);
            },
            problem);
        waiting.insert(ofRun.begin(), ofRun.end());
    }
    return waiting;
}
} // namespace Orvane
