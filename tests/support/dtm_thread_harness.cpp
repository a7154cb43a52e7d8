// The test DTM thread object's bodies, compiled once for every test that uses the harness.
#include "dtm_thread_harness.h"

#include "thread/koFdtDtmThreadBodies.h"

template class CkoFDT_DtmThreadImpl<vkq::test::test_dtm_thread>;
