#pragma once

// The lock that guards a field, said where the field is declared: checked by clang's thread-safety analysis, a note
// for the reader with other compilers.
#if defined(__clang__)
#define GUARDED_BY(lock) __attribute__((guarded_by(lock)))
#else
#define GUARDED_BY(lock)
#endif
