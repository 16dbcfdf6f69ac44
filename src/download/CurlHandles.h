#pragma once

// Owners of what libcurl hands out, so that no return path leaves one behind.

#include <curl/curl.h>

#include <memory>

struct TCurlEasyCleanup
{
    void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};

struct TCurlUrlCleanup
{
    void operator()(CURLU* url) const { curl_url_cleanup(url); }
};

struct TCurlListCleanup
{
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

struct TCurlTextCleanup
{
    void operator()(char* text) const { curl_free(text); }
};

using TCurlEasy = std::unique_ptr<CURL, TCurlEasyCleanup>;
using TCurlUrl = std::unique_ptr<CURLU, TCurlUrlCleanup>;
using TCurlList = std::unique_ptr<curl_slist, TCurlListCleanup>;
using TCurlText = std::unique_ptr<char, TCurlTextCleanup>; // a string curl made (curl_url_get)
