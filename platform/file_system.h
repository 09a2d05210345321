// Files and folders: create, read, write, size, delete, directory listing and
// attribute queries, with the platform's signatures and GetLastError codes.
//
// Paths are the platform's and are mapped onto this machine as a
// compatibility layer would (KxMapPath): backslashes become slashes,
// repeated separators collapse, and a drive letter "X:" stands for a host
// folder named by the environment variable KXVEDRA_DRIVE_X (KXVEDRA_DRIVE_C
// for drive C:); without it, $XDG_DATA_HOME/kxvedra/drive_x (XDG_DATA_HOME
// defaulting to $HOME/.local/share). "C://Data//Test//a.bin" thus lands in
// $KXVEDRA_DRIVE_C/Data/Test/a.bin. A path beginning with one separator is a
// host path as it stands; other paths are relative to the working folder.
// Share modes are accepted and not enforced (the host has no mandatory
// locks).
#pragma once

#include <string>

#include "platform/com_base.h"

#if !defined(_WIN32)

#define MAX_PATH 260

#define INVALID_HANDLE_VALUE ((HANDLE)(LONG_PTR)-1)
#define INVALID_FILE_SIZE ((DWORD)0xFFFFFFFF)
#define INVALID_FILE_ATTRIBUTES ((DWORD)-1)
#define INVALID_SET_FILE_POINTER ((DWORD)-1)

#define GENERIC_READ 0x80000000u
#define GENERIC_WRITE 0x40000000u
#define GENERIC_EXECUTE 0x20000000u
#define GENERIC_ALL 0x10000000u

#define FILE_SHARE_READ 0x00000001
#define FILE_SHARE_WRITE 0x00000002
#define FILE_SHARE_DELETE 0x00000004

#define CREATE_NEW 1
#define CREATE_ALWAYS 2
#define OPEN_EXISTING 3
#define OPEN_ALWAYS 4
#define TRUNCATE_EXISTING 5

#define FILE_ATTRIBUTE_READONLY 0x00000001
#define FILE_ATTRIBUTE_HIDDEN 0x00000002
#define FILE_ATTRIBUTE_SYSTEM 0x00000004
#define FILE_ATTRIBUTE_DIRECTORY 0x00000010
#define FILE_ATTRIBUTE_ARCHIVE 0x00000020
#define FILE_ATTRIBUTE_NORMAL 0x00000080
#define FILE_ATTRIBUTE_REPARSE_POINT 0x00000400
#define FILE_FLAG_WRITE_THROUGH 0x80000000u
#define FILE_FLAG_SEQUENTIAL_SCAN 0x08000000

#define FILE_BEGIN 0
#define FILE_CURRENT 1
#define FILE_END 2

#define MOVEFILE_REPLACE_EXISTING 0x00000001
#define MOVEFILE_WRITE_THROUGH 0x00000008

typedef struct _OVERLAPPED OVERLAPPED, *LPOVERLAPPED;

// One directory entry. 592 bytes, as on the platform.
typedef struct _WIN32_FIND_DATAW {
    DWORD dwFileAttributes;
    FILETIME ftCreationTime;
    FILETIME ftLastAccessTime;
    FILETIME ftLastWriteTime;
    DWORD nFileSizeHigh;
    DWORD nFileSizeLow;
    DWORD dwReserved0;
    DWORD dwReserved1;
    WCHAR cFileName[MAX_PATH];
    WCHAR cAlternateFileName[14];
} WIN32_FIND_DATAW, *PWIN32_FIND_DATAW, *LPWIN32_FIND_DATAW;

static_assert(sizeof(WIN32_FIND_DATAW) == 592 && offsetof(WIN32_FIND_DATAW, cFileName) == 44);

extern "C" {
// Opens or creates a file. CREATE_ALWAYS and OPEN_ALWAYS set the last error
// to ERROR_ALREADY_EXISTS when the file was there (and still succeed).
// Failure: INVALID_HANDLE_VALUE and GetLastError() (2 missing file, 3 missing
// folder, 5 no access or a folder, 80 CREATE_NEW on an existing file, ...).
HANDLE WINAPI CreateFileW(LPCWSTR lpFileName, DWORD dwDesiredAccess, DWORD dwShareMode,
                          LPSECURITY_ATTRIBUTES lpSecurityAttributes, DWORD dwCreationDisposition,
                          DWORD dwFlagsAndAttributes, HANDLE hTemplateFile);
// Reads up to `nNumberOfBytesToRead` bytes; at the end of the file TRUE with
// 0 bytes read. `lpOverlapped` must be null.
BOOL WINAPI ReadFile(HANDLE hFile, LPVOID lpBuffer, DWORD nNumberOfBytesToRead, LPDWORD lpNumberOfBytesRead,
                     LPOVERLAPPED lpOverlapped);
BOOL WINAPI WriteFile(HANDLE hFile, LPCVOID lpBuffer, DWORD nNumberOfBytesToWrite, LPDWORD lpNumberOfBytesWritten,
                      LPOVERLAPPED lpOverlapped);
// The low 32 bits of the size; the high ones into *lpFileSizeHigh when given.
DWORD WINAPI GetFileSize(HANDLE hFile, LPDWORD lpFileSizeHigh);
BOOL WINAPI GetFileSizeEx(HANDLE hFile, PLARGE_INTEGER lpFileSize);
BOOL WINAPI SetFilePointerEx(HANDLE hFile, LARGE_INTEGER liDistanceToMove, PLARGE_INTEGER lpNewFilePointer,
                             DWORD dwMoveMethod);
// Cuts or extends the file at the current position.
BOOL WINAPI SetEndOfFile(HANDLE hFile);
BOOL WINAPI FlushFileBuffers(HANDLE hFile);
// Closes a file handle (not a directory listing: that is FindClose).
BOOL WINAPI CloseHandle(HANDLE hObject);

BOOL WINAPI DeleteFileW(LPCWSTR lpFileName);
BOOL WINAPI MoveFileExW(LPCWSTR lpExistingFileName, LPCWSTR lpNewFileName, DWORD dwFlags);
BOOL WINAPI CreateDirectoryW(LPCWSTR lpPathName, LPSECURITY_ATTRIBUTES lpSecurityAttributes);
BOOL WINAPI RemoveDirectoryW(LPCWSTR lpPathName);
DWORD WINAPI GetFileAttributesW(LPCWSTR lpFileName);

// Starts a listing of the entries of a folder whose names match the last
// path component ("*" and "?" wildcards, compared without regard to case).
// Entries come sorted by name without regard to case, "." and ".." first, as
// on the platform's file system. Failure: INVALID_HANDLE_VALUE with
// ERROR_FILE_NOT_FOUND (nothing matches) or ERROR_PATH_NOT_FOUND (no such
// folder).
HANDLE WINAPI FindFirstFileW(LPCWSTR lpFileName, LPWIN32_FIND_DATAW lpFindFileData);
// FALSE with ERROR_NO_MORE_FILES after the last entry.
BOOL WINAPI FindNextFileW(HANDLE hFindFile, LPWIN32_FIND_DATAW lpFindFileData);
BOOL WINAPI FindClose(HANDLE hFindFile);

// (BOOL)FILE_ATTRIBUTE_DIRECTORY when the path names an existing folder,
// else FALSE.
BOOL WINAPI PathIsDirectoryW(LPCWSTR pszPath);
BOOL WINAPI PathFileExistsW(LPCWSTR pszPath);
}

// The host path for a platform path (see the top of this file), in UTF-8.
// False, with the Win32 reason in *error (ERROR_INVALID_NAME for text that is
// not UTF-16 or holds a zero, ERROR_BAD_PATHNAME for a network path,
// ERROR_FILENAME_EXCED_RANGE beyond 32767 units), when the path cannot be
// mapped.
bool KxMapPath(LPCWSTR platform_path, std::string* host_path, DWORD* error);
// The host folder that stands for drive `letter` ('C' or 'c' for C:).
std::string KxDriveRoot(char letter);

#endif  // !_WIN32
