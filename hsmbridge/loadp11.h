// Loading and unloading of the card's PKCS#11 module.
#pragma once

#include <p11-kit/pkcs11.h>

// The loaded module's function list, null while no module is loaded.
extern CK_FUNCTION_LIST_PTR g_pFunctionList;
// Handle of the loaded module, null when none.
extern void* g_handle;

// Loads the module at `path` and takes its function list; 0 on success, -1
// on any failure (a module that was opened is unloaded again).
int loadPkcs11(const char* path);
// Why the last loadPkcs11 failed: the module's path and the reason a file
// check found before loading (see ldm_LoadModule), or the loader's own words
// (dlerror), or the entry point's result; empty after a success, and when
// the path named no file at all.
const char* lastLoadFailure();
// Unloads the module and forgets its function list.
void unloadPkcs11();

// Loads the module file at `path` (a path with a slash: the file the check
// opened is the one the path still names when it is handed to the loader)
// once it has passed ModuleFileCheck, so that anything but a regular file
// (a FIFO the loader would wait on, a folder, a device) is refused at once
// with its kind and a file the loader would map past its end is refused
// instead of killing the process; null after any failure, whose reason
// lastLoadFailure gives. Every loading of a module goes through here.
void* ldm_LoadModule(const char* path);
int ldm_UnLoadModule(void*& handle);
void* ldm_GetSymbolAddress(void* handle, const char* name);
