// Paths below the folder of the library that holds this code (the DTM module): how the default
// translation folder and the About file are found.
#pragma once

#include "platform/oleauto.h"

// TRUE when path names a place relative to some folder: it holds none of "http://", "ftp://",
// "file://", ":\" and ":/" (in any case) and does not begin with '\' or '/'. Null counts as empty.
BOOL IsRelativePath(LPCOLESTR path);

// A relative path below the module's folder (its full long path up to and including the last '\'
// or '/'); any other path unchanged. A new BSTR owned by the caller; raises _com_error
// (E_OUTOFMEMORY) when it cannot be allocated.
BSTR ResolveModulePath(LPCOLESTR path);

// ResolveModulePath; with checkExists, when nothing exists there, the module's folder followed by
// the file-name part of path (behind its last '\' or '/').
BSTR ResolveModulePathOrFallback(LPCOLESTR path, bool checkExists);
