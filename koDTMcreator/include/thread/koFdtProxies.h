// The proxies that carry calls of IkoFdtDtmThread and IkoFdtBaseDTM into the apartment of the
// object they belong to: a call from another thread is posted to that apartment's hidden window
// and the caller waits, dispatching its own window messages; a call on the owning thread runs
// directly. Marshalling an object of a single-threaded apartment that is not agile hands out
// these proxies to other threads.
#pragma once

#include "dtm/koFdtDtmContract.h"

// Registers both proxies with the COM layer; later calls do nothing. StartWorker and the thread
// manager call it before they marshal.
void RegisterDtmRuntimeProxies();
