// The ATL stand-in as one include: the base (object root, smart pointers, module), the object
// classes (interface tables, creators, class factory) and component categories.
#pragma once

#include "platform/atlbase.h"
#include "platform/atlcom.h"
#include "platform/comcat.h"
