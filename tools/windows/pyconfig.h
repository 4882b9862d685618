/* The interpreter's build configuration as a 64-bit Windows build of CPython 3.12
 * has it, reduced to what its public headers need, for checking this project's
 * sources with a cross compiler (tools/check_windows_build.py). Written for that
 * check alone: nothing is built with it. */
#ifndef GP_WINDOWS_PYCONFIG_H
#define GP_WINDOWS_PYCONFIG_H

#if !defined(_WIN64)
#error "this configuration describes 64-bit Windows"
#endif

/* Windows is LLP64: long stays 32 bits wide where pointers and sizes have 64. */
#ifdef __cplusplus
static_assert(sizeof(long) == 4, "64-bit Windows has a 32-bit long");
static_assert(sizeof(void*) == 8, "64-bit Windows has 64-bit pointers");
#else
_Static_assert(sizeof(long) == 4, "64-bit Windows has a 32-bit long");
_Static_assert(sizeof(void*) == 8, "64-bit Windows has 64-bit pointers");
#endif

#define MS_WINDOWS
#define MS_WIN32
#define MS_WIN64
#define NT_THREADS
#define WITH_THREAD
#define PLATFORM "win32"

/* Extensions link against the interpreter's DLL. */
#define Py_ENABLE_SHARED 1
#define HAVE_DECLSPEC_DLL

#define SIZEOF_SHORT 2
#define SIZEOF_INT 4
#define SIZEOF_LONG 4
#define SIZEOF_LONG_LONG 8
#define SIZEOF_DOUBLE 8
#define SIZEOF_FLOAT 4
#define SIZEOF_VOID_P 8
#define SIZEOF_SIZE_T 8
#define SIZEOF_TIME_T 8
#define SIZEOF_OFF_T 4
#define SIZEOF_FPOS_T 8
#define SIZEOF_WCHAR_T 2
#define SIZEOF_HKEY 8
#define SIZEOF__BOOL 1
#define ALIGNOF_SIZE_T 8
#define ALIGNOF_MAX_ALIGN_T 8

/* Py_ssize_t comes out as intptr_t, the pointer-sized signed integer. */

#define HAVE_STDDEF_H 1
#define HAVE_STDLIB_H 1
#define HAVE_WCHAR_H 1
#define HAVE_SYS_STAT_H 1
#define HAVE_SYS_TYPES_H 1
#define HAVE_ERRNO_H 1
#define HAVE_FCNTL_H 1
#define HAVE_SIGNAL_H 1
#define HAVE_DIRECT_H 1
#define HAVE_IO_H 1
#define HAVE_PROCESS_H 1

#define PY_LITTLE_ENDIAN 1
#define DOUBLE_IS_LITTLE_ENDIAN_IEEE754 1
#define PY_FORMAT_SIZE_T "ll"

#endif /* GP_WINDOWS_PYCONFIG_H */
