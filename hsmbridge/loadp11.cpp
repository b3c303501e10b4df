#include "loadp11.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "ModuleFileCheck.h"

CK_FUNCTION_LIST_PTR g_pFunctionList = nullptr;
void* g_handle = nullptr;

namespace {
// The loading lines show the low 32 bits of handles and addresses.
unsigned low32(const void* pointer)
{
    return static_cast<unsigned>(reinterpret_cast<std::uintptr_t>(pointer));
}

// Why the last loading failed, in the loader's words; empty after a
// successful loading and when no module file was there to load.
char loadFailure[512] = "";

void noteFailure(const char* reason)
{
    std::snprintf(loadFailure, sizeof loadFailure, "%s", reason ? reason : "");
}
} // namespace

const char* lastLoadFailure()
{
    return loadFailure;
}

void* ldm_LoadModule(const char* path)
{
    std::printf("ldm_LoadModule(): loading module \"%s\" ... \n", path);
    if (path[0] == '\0')
        return nullptr;
    void* handle = nullptr;
    const int descriptor = ::open(path, O_RDONLY | O_CLOEXEC);
    if (descriptor < 0) {
        // A module that is not there at all keeps no reason: its absence is
        // the whole story. Any other failure is worded as the loader words
        // it.
        const int error = errno;
        noteFailure(error == ENOENT
                        ? ""
                        : (std::string(path) + ": " + ModuleFileCheck::loaderWords("cannot open shared object file")
                           + ": " + std::strerror(error))
                              .c_str());
    } else {
        // The loader would map a file that ends before its segments do and
        // the process would die on the first page past the end: the file
        // open here is checked first, and only a sound one is loaded.
        const std::string refusal = ModuleFileCheck::refusal(descriptor);
        if (!refusal.empty()) {
            noteFailure((std::string(path) + ": " + refusal).c_str());
        } else {
            // Loaded by its path, as before the check: through
            // "/proc/self/fd/N" the loader would know the module by that
            // name, find the libraries beside it ($ORIGIN) in /proc/self/fd
            // and say that name in its reasons. A file swapped in between
            // the check and this call is not caught; one rewritten in place
            // would not be through the descriptor either.
            handle = dlopen(path, RTLD_LAZY);
            // The loader's reason is taken at once, before anything else can
            // replace it.
            if (!handle)
                noteFailure(dlerror());
        }
        ::close(descriptor);
    }
    std::printf("ldm_LoadModule: %s loading library \"%s\": 0x%08X ... \n", handle ? "OK" : "FAILURE", path,
                low32(handle));
    return handle;
}

int ldm_UnLoadModule(void*& handle)
{
    dlclose(handle);
    handle = nullptr;
    return 0;
}

void* ldm_GetSymbolAddress(void* handle, const char* name)
{
    return dlsym(handle, name);
}

int loadPkcs11(const char* path)
{
    noteFailure("");
    // A module loaded before stays mapped (this open only raises its
    // reference count, or its handle is simply dropped), so its function
    // list stays valid until a new one has been obtained.
    g_handle = ldm_LoadModule(path);
    if (!g_handle) {
        std::fprintf(stderr, "Unable to load %s module\n", path);
        return -1;
    }
    auto getFunctionList =
        reinterpret_cast<CK_C_GetFunctionList>(ldm_GetSymbolAddress(g_handle, "C_GetFunctionList"));
    if (!getFunctionList) {
        noteFailure(dlerror());
        std::fprintf(stderr, "Unable to find %s symbol\n", "C_GetFunctionList");
        ldm_UnLoadModule(g_handle);
        return -1;
    }
    CK_FUNCTION_LIST_PTR list = nullptr;
    const CK_RV rv = getFunctionList(&list);
    std::printf("C_GetFunctionList() returned 0x%08X, g_pFunctionList=0x%08X\n", static_cast<unsigned>(rv),
                low32(list));
    if (rv != CKR_OK || !list) {
        char reason[64];
        std::snprintf(reason, sizeof reason, "C_GetFunctionList returned 0x%08X%s", static_cast<unsigned>(rv),
                      rv == CKR_OK ? " without a function list" : "");
        noteFailure(reason);
        ldm_UnLoadModule(g_handle);
        return -1;
    }
    g_pFunctionList = list;
    return 0;
}

void unloadPkcs11()
{
    // The list lies in the module's memory: forget it before the module goes.
    g_pFunctionList = nullptr;
    if (g_handle)
        ldm_UnLoadModule(g_handle);
}
