// IStream, the platform's byte stream, and the two kinds this build makes: a
// stream in memory (as the platform's stream on global memory) and a stream
// backed by a file (the command-line tools keep user model data in one).
//
// ISequentialStream's Read and Write come first, then IStream's own nine
// methods in the platform's order, so a stream object written against the
// platform's definition can be handed to the module.
#pragma once

#include "platform/com_base.h"

#if !defined(_WIN32)

// Seek origins.
#define STREAM_SEEK_SET 0
#define STREAM_SEEK_CUR 1
#define STREAM_SEEK_END 2

// Stat flags: STATFLAG_NONAME leaves STATSTG::pwcsName null; otherwise it is
// task memory the caller frees (null for a stream without a name).
#define STATFLAG_DEFAULT 0
#define STATFLAG_NONAME 1
#define STGTY_STORAGE 1
#define STGTY_STREAM 2
#define STGTY_LOCKBYTES 3
#define STGTY_PROPERTY 4

// Storage modes (the low bits select access, STGM_CREATE makes a new file).
#define STGM_READ 0x00000000L
#define STGM_WRITE 0x00000001L
#define STGM_READWRITE 0x00000002L
#define STGM_SHARE_DENY_NONE 0x00000040L
#define STGM_SHARE_DENY_READ 0x00000030L
#define STGM_SHARE_DENY_WRITE 0x00000020L
#define STGM_SHARE_EXCLUSIVE 0x00000010L
#define STGM_CREATE 0x00001000L
#define STGM_FAILIFTHERE 0x00000000L

#define STGC_DEFAULT 0
#define LOCK_WRITE 1
#define LOCK_EXCLUSIVE 2
#define LOCK_ONLYONCE 4

#define STG_E_INVALIDFUNCTION ((HRESULT)0x80030001u)
#define STG_E_FILENOTFOUND ((HRESULT)0x80030002u)
#define STG_E_PATHNOTFOUND ((HRESULT)0x80030003u)
#define STG_E_ACCESSDENIED ((HRESULT)0x80030005u)
#define STG_E_INVALIDHANDLE ((HRESULT)0x80030006u)
#define STG_E_INSUFFICIENTMEMORY ((HRESULT)0x80030008u)
#define STG_E_INVALIDPOINTER ((HRESULT)0x80030009u)
#define STG_E_WRITEFAULT ((HRESULT)0x8003001Du)
#define STG_E_READFAULT ((HRESULT)0x8003001Eu)
#define STG_E_SEEKERROR ((HRESULT)0x80030019u)
#define STG_E_FILEALREADYEXISTS ((HRESULT)0x80030050u)
#define STG_E_INVALIDPARAMETER ((HRESULT)0x80030057u)
#define STG_E_MEDIUMFULL ((HRESULT)0x80030070u)
#define STG_E_INVALIDFLAG ((HRESULT)0x800300FFu)

// What Stat reports. The layout is the platform's: 80 bytes with 8-byte
// pointers (72 with 4-byte ones).
typedef struct tagSTATSTG {
    LPOLESTR pwcsName;
    DWORD type;
    ULARGE_INTEGER cbSize;
    FILETIME mtime;
    FILETIME ctime;
    FILETIME atime;
    DWORD grfMode;
    DWORD grfLocksSupported;
    CLSID clsid;
    DWORD grfStateBits;
    DWORD reserved;
} STATSTG;

static_assert(offsetof(STATSTG, type) == sizeof(void*));
static_assert(offsetof(STATSTG, cbSize) == 2 * sizeof(void*) || offsetof(STATSTG, cbSize) == 8);
static_assert(sizeof(void*) != 8 ||
              (offsetof(STATSTG, cbSize) == 16 && offsetof(STATSTG, mtime) == 24 && offsetof(STATSTG, ctime) == 32 &&
               offsetof(STATSTG, atime) == 40 && offsetof(STATSTG, grfMode) == 48 &&
               offsetof(STATSTG, grfLocksSupported) == 52 && offsetof(STATSTG, clsid) == 56 &&
               offsetof(STATSTG, grfStateBits) == 72 && offsetof(STATSTG, reserved) == 76 && sizeof(STATSTG) == 80));
static_assert(sizeof(void*) != 4 || (offsetof(STATSTG, cbSize) == 8 && sizeof(STATSTG) == 72));

KX_DEFINE_GUID(IID_ISequentialStream, 0x0C733A30, 0x2A1C, 0x11CE, 0xAD, 0xE5, 0x00, 0xAA, 0x00, 0x44, 0x77, 0x3D);
KX_DEFINE_GUID(IID_IStream, 0x0000000C, 0x0000, 0x0000, 0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46);

struct ISequentialStream : public IUnknown {
    // Reads up to `cb` bytes; fewer at the end of the stream, still S_OK.
    virtual HRESULT STDMETHODCALLTYPE Read(void* pv, ULONG cb, ULONG* pcbRead) = 0;
    virtual HRESULT STDMETHODCALLTYPE Write(const void* pv, ULONG cb, ULONG* pcbWritten) = 0;
};

struct IStream : public ISequentialStream {
    virtual HRESULT STDMETHODCALLTYPE Seek(LARGE_INTEGER dlibMove, DWORD dwOrigin, ULARGE_INTEGER* plibNewPosition) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetSize(ULARGE_INTEGER libNewSize) = 0;
    virtual HRESULT STDMETHODCALLTYPE CopyTo(IStream* pstm, ULARGE_INTEGER cb, ULARGE_INTEGER* pcbRead,
                                             ULARGE_INTEGER* pcbWritten) = 0;
    virtual HRESULT STDMETHODCALLTYPE Commit(DWORD grfCommitFlags) = 0;
    virtual HRESULT STDMETHODCALLTYPE Revert() = 0;
    virtual HRESULT STDMETHODCALLTYPE LockRegion(ULARGE_INTEGER libOffset, ULARGE_INTEGER cb, DWORD dwLockType) = 0;
    virtual HRESULT STDMETHODCALLTYPE UnlockRegion(ULARGE_INTEGER libOffset, ULARGE_INTEGER cb, DWORD dwLockType) = 0;
    virtual HRESULT STDMETHODCALLTYPE Stat(STATSTG* pstatstg, DWORD grfStatFlag) = 0;
    virtual HRESULT STDMETHODCALLTYPE Clone(IStream** ppstm) = 0;
};
typedef IStream* LPSTREAM;

typedef void* HGLOBAL;

extern "C" {
// A growable stream in memory, empty, position 0. Only a null `hGlobal` is
// supported (the stream owns its memory); `fDeleteOnRelease` is then moot.
HRESULT WINAPI CreateStreamOnHGlobal(HGLOBAL hGlobal, BOOL fDeleteOnRelease, LPSTREAM* ppstm);

// A stream in memory holding a copy of `cbInit` bytes from `pInit` (null for
// none), position 0; null when memory is exhausted.
IStream* WINAPI SHCreateMemStream(const BYTE* pInit, UINT cbInit);

// A stream over a file, position 0. `grfMode`: STGM_READ, STGM_WRITE or
// STGM_READWRITE; with STGM_CREATE the file is created or emptied; without
// it `fCreate` TRUE opens the file or creates it when missing, FALSE requires
// it to exist. Failure: the file system's error as an HRESULT
// (HRESULT_FROM_WIN32). Writes go to the file directly; Commit flushes them
// to the disk. Stat names the file as given. Clone is not offered (E_NOTIMPL).
HRESULT WINAPI SHCreateStreamOnFileEx(LPCWSTR pszFile, DWORD grfMode, DWORD dwAttributes, BOOL fCreate,
                                      IStream* pstmTemplate, IStream** ppstm);
}

#endif  // !_WIN32
