#pragma once
// Helpers shared by the application shell's tests: a private home folder, scripted dialogs and a message loop
// that runs until a condition holds.
#include "UserDialogs.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdlib>
#include <deque>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace Orvane::Common::Testing
{
/** Points HOME at a new temporary folder (and XDG_RUNTIME_DIR at one inside it, or unsets it) for the life of
    the object, and removes the folder afterwards. Paths stay short for Unix socket names. */
class TemporaryHome
{
public:
    enum class RuntimeFolder
    {
        Private,
        Unset
    };

    explicit TemporaryHome(RuntimeFolder runtime = RuntimeFolder::Private)
    {
        char pattern[] = "/tmp/qtXXXXXX";
        const char* created = mkdtemp(pattern);
        if(created == nullptr)
            throw std::runtime_error("cannot create a temporary home folder");
        folder = juce::File(juce::String(created));
        Remember("HOME");
        Remember("XDG_RUNTIME_DIR");
        setenv("HOME", folder.getFullPathName().toRawUTF8(), 1);
        if(runtime == RuntimeFolder::Private)
        {
            runtimeFolder = folder.getChildFile("run");
            runtimeFolder.createDirectory();
            setenv("XDG_RUNTIME_DIR", runtimeFolder.getFullPathName().toRawUTF8(), 1);
        }
        else
            unsetenv("XDG_RUNTIME_DIR");
    }

    ~TemporaryHome()
    {
        for(const auto& [name, value, present] : saved)
        {
            if(present)
                setenv(name.c_str(), value.c_str(), 1);
            else
                unsetenv(name.c_str());
        }
        // Only ever the folder made above, which lies in /tmp.
        if(folder.getFullPathName().startsWith("/tmp/qt"))
            folder.deleteRecursively();
    }

    juce::File GetFolder() const { return folder; }
    juce::File GetRuntimeFolder() const { return runtimeFolder; }
    juce::File GetSettingsFile() const { return folder.getChildFile(".config/VELK/Quarvel/Quarvel.preferences"); }

private:
    void Remember(const char* name)
    {
        const char* value = std::getenv(name);
        saved.push_back({name, value != nullptr ? value : "", value != nullptr});
    }

    struct Saved
    {
        std::string name;
        std::string value;
        bool present;
    };
    juce::File folder;
    juce::File runtimeFolder;
    std::vector<Saved> saved;
};

/** Answers every dialog from a script and records what was shown; installed for its lifetime. */
class ScriptedDialogs : public UserDialogs::Handler
{
public:
    ScriptedDialogs() { UserDialogs::SetHandler(this); }
    ~ScriptedDialogs() override { UserDialogs::SetHandler(nullptr); }

    void ShowMessage(const UserDialogs::Request& request) override { shown.push_back(request); }

    void ShowMessageAsync(const UserDialogs::Request& request, std::function<void()> onClosed) override
    {
        shown.push_back(request);
        if(onClosed)
            onClosed();
    }

    int Ask(const UserDialogs::Request& request) override
    {
        shown.push_back(request);
        if(answers.empty())
            return request.buttons.size() - 1;
        const int answer = answers.front();
        answers.pop_front();
        return answer;
    }

    juce::Array<juce::File> ChooseFiles(UserDialogs::FileChooserMode, const juce::String&, const juce::File&,
                                        const juce::String&) override
    {
        return {};
    }

    std::deque<int> answers;                 // button indices, in order; none left means the last button
    std::vector<UserDialogs::Request> shown; // every dialog, in order
};

// Runs the message loop until condition holds or timeoutMs pass; true when it held.
inline bool RunMessageLoopUntil(const std::function<bool()>& condition, int timeoutMs = 10000)
{
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;
    while(!condition())
    {
        if(juce::Time::getMillisecondCounter() >= end)
            return false;
        juce::MessageManager::getInstance()->runDispatchLoopUntil(5);
    }
    return true;
}

// Runs the message loop for the messages already queued.
inline void RunPendingMessages()
{
    juce::MessageManager::getInstance()->runDispatchLoopUntil(20);
}
} // namespace Orvane::Common::Testing
