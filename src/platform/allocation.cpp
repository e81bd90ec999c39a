// Allocation that fails by returning null, all the way down. The standard
// library's nothrow new calls the throwing one and catches what it throws;
// near an address-space limit the exception itself may find no room, and the
// process then aborts instead of telling that memory ran out. These take
// malloc's answer as it is; the standard delete frees what malloc gave.
//
// Sanitizers track new and delete apart from malloc and free, and supply
// their own; their builds keep the standard forms.
#include <cstdlib>
#include <new>

#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define ZERORUNS_SANITIZED 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define ZERORUNS_SANITIZED 1
#endif

#ifndef ZERORUNS_SANITIZED
void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
    return std::malloc(n != 0 ? n : 1);
}

void* operator new[](std::size_t n, const std::nothrow_t&) noexcept {
    return std::malloc(n != 0 ? n : 1);
}
#endif
