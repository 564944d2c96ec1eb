#include "platform/ComApartment.h"

#ifdef _WIN32
#include <objbase.h>
#endif

ComApartment::ComApartment() {
#ifdef _WIN32
    // S_FALSE (already in the multithreaded apartment) counts as entered and must be balanced.
    m_entered = SUCCEEDED(::CoInitializeEx(nullptr, COINIT_MULTITHREADED));
#endif
}

ComApartment::~ComApartment() {
#ifdef _WIN32
    if (m_entered) {
        ::CoUninitialize();
    }
#endif
}
