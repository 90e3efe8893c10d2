// libcurl, opened with dlopen on the first web or model request rather than
// linked: MCP sessions that make no request never load it or its dependencies.
#pragma once

#include <curl/curl.h>

#include "core/result.h"

namespace tavrin::http {

// The few libcurl functions the client uses.
struct CurlLibrary {
    CURL* (*easy_init)();
    void (*easy_cleanup)(CURL*);
    void (*easy_reset)(CURL*);
    CURLcode (*easy_setopt)(CURL*, CURLoption, ...);
    CURLcode (*easy_perform)(CURL*);
    CURLcode (*easy_getinfo)(CURL*, CURLINFO, ...);
    const char* (*easy_strerror)(CURLcode);
    curl_slist* (*slist_append)(curl_slist*, const char*);
    void (*slist_free_all)(curl_slist*);
    CURLU* (*url)();
    void (*url_cleanup)(CURLU*);
    CURLUcode (*url_set)(CURLU*, CURLUPart, const char*, unsigned int);
    CURLUcode (*url_get)(const CURLU*, CURLUPart, char**, unsigned int);
    const char* (*url_strerror)(CURLUcode);
    void (*free)(void*);
};

// Opens and initialises libcurl the first time (once, from whichever thread
// asks first; later callers wait for it) and returns it, or why it is unavailable.
Result<const CurlLibrary*> curl_library();

}  // namespace tavrin::http
