#pragma once

#include <pthread.h>

#include <string>

namespace TestSupport
{

/** The calling thread's name as the system knows it (at most 15 characters). */
inline std::string CurrentThreadName()
{
    char name[16] = {};
    pthread_getname_np(pthread_self(), name, sizeof(name));
    return name;
}

} // namespace TestSupport
