// Preloaded into the real program by the test of its timer thread's start: the thread that creates the framework's
// timer thread ("JUCE Timer") is held right after the creation, before it signals the new thread to run, until the
// new thread has given up waiting for that signal and ended. What it did it says on standard error.
//
// Threads whose start routine lies in the program are followed: at its next lock their creator waits until the new
// thread has named itself, taken its first lock or ended, so that it knows whether the thread is the timer's before
// it takes its next lock (for the framework's threads, the signal's), which for the timer thread is held. Threads
// started elsewhere (the standard library's) are left alone.
#include <dlfcn.h>
#include <link.h>
#include <pthread.h>
#include <semaphore.h>
#include <string.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>

extern "C" int __pthread_mutex_lock(pthread_mutex_t* mutex);

namespace
{
constexpr const char* kTargetName = "JUCE Timer";

struct Start
{
    void* (*routine)(void*);
    void* argument;
    sem_t decided; // posted once: the thread named itself, locked or ended
    sem_t ended;
    std::atomic<bool> posted{false};
    std::atomic<bool> isTarget{false};
};

std::atomic<bool> targetSeen{false};
__attribute__((tls_model("initial-exec"))) thread_local Start* ownStart = nullptr;
__attribute__((tls_model("initial-exec"))) thread_local Start* pendingDecision = nullptr;

void Say(const char* text)
{
    [[maybe_unused]] auto written = write(2, text, strlen(text));
}

void Decide(Start* start)
{
    if(!start->posted.exchange(true))
        sem_post(&start->decided);
}

void* Trampoline(void* data)
{
    auto* start = static_cast<Start*>(data);
    ownStart = start;
    void* result = start->routine(start->argument);
    ownStart = nullptr;
    Decide(start);
    sem_post(&start->ended);
    return result;
}

// Whether the routine lies in one of the program's own loaded segments (the first object the loader lists).
bool InProgram(void* (*routine)(void*) )
{
    struct Search
    {
        uintptr_t address;
        bool found;
    } search{reinterpret_cast<uintptr_t>(routine), false};
    dl_iterate_phdr(
        [](dl_phdr_info* info, size_t, void* data)
        {
            auto* search = static_cast<Search*>(data);
            for(int i = 0; i < info->dlpi_phnum; ++i)
            {
                const auto& header = info->dlpi_phdr[i];
                const uintptr_t begin = info->dlpi_addr + header.p_vaddr;
                if(header.p_type == PT_LOAD && search->address >= begin && search->address < begin + header.p_memsz)
                    search->found = true;
            }
            return 1; // the program only
        },
        &search);
    return search.found;
}
} // namespace

extern "C" int pthread_create(pthread_t* thread, const pthread_attr_t* attributes, void* (*routine)(void*),
                              void* argument)
{
    using Create = int (*)(pthread_t*, const pthread_attr_t*, void* (*) (void*), void*);
    static const auto realCreate = reinterpret_cast<Create>(dlsym(RTLD_NEXT, "pthread_create"));
    if(targetSeen.load() || !InProgram(routine))
        return realCreate(thread, attributes, routine, argument);

    auto* start = new Start{routine, argument, {}, {}, {false}, {false}};
    sem_init(&start->decided, 0, 0);
    sem_init(&start->ended, 0, 0);
    const int result = realCreate(thread, attributes, Trampoline, start);
    if(result != 0)
    {
        delete start;
        return result;
    }
    pendingDecision = start; // waited for at the creator's next lock; starts are never freed: a few small blocks
    return result;
}

extern "C" int pthread_setname_np(pthread_t thread, const char* name)
{
    using SetName = int (*)(pthread_t, const char*);
    static const auto realSetName = reinterpret_cast<SetName>(dlsym(RTLD_NEXT, "pthread_setname_np"));
    const int result = realSetName(thread, name);
    if(auto* start = ownStart; start != nullptr && pthread_equal(thread, pthread_self()))
    {
        if(strcmp(name, kTargetName) == 0 && !targetSeen.exchange(true))
            start->isTarget = true;
        Decide(start);
    }
    return result;
}

extern "C" int pthread_mutex_lock(pthread_mutex_t* mutex)
{
    if(auto* start = ownStart; start != nullptr && !start->posted.load())
        Decide(start);
    if(auto* start = pendingDecision; start != nullptr)
    {
        pendingDecision = nullptr;
        while(sem_wait(&start->decided) != 0)
            ;
        if(start->isTarget.load())
        {
            Say("timer thread start hold: created \"JUCE Timer\", holding its creator before the signal\n");
            while(sem_wait(&start->ended) != 0)
                ;
            Say("timer thread start hold: \"JUCE Timer\" ended without the signal, its creator goes on\n");
        }
    }
    return __pthread_mutex_lock(mutex);
}
