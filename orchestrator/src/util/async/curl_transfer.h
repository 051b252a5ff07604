// perform_transfer: one libcurl transfer driven by the event loop through curl's multi interface.
//
//   CURL* easy = ...;  // set up by the caller: URL, options, callbacks
//   Result<CURLcode> rc = co_await async::perform_transfer(easy);
//
// No thread is held while the transfer waits: each socket curl asks for is watched by the
// reactor (through a duplicate descriptor of ours, so curl keeps opening and closing its own
// sockets) and curl's timeouts by a steady_timer. Every curl call of the transfer, and so every
// callback of the easy handle (header, write, progress), runs on a private strand of the caller's
// executor, one at a time; the caller resumes on its own executor.
//
// Completes with the transfer's CURLcode, as curl_easy_perform would give it; the easy handle's
// info (CURLINFO_RESPONSE_CODE, ...) can be read afterwards. Fails with CorvaneError::Network
// carrying curl's multi-interface text when curl cannot set up the transfer ("Out of memory", ...)
// or a socket cannot be watched. Each call has a multi handle of its own, so no connection is kept
// for a later transfer.
//
// Cancellation (per-operation, such as async::wait_or_timeout at its limit): the transfer is
// removed at once, its connections are closed, and the wait ends with
// boost::system::system_error (operation_aborted). In every case the easy handle is detached
// from curl's multi handle before perform_transfer returns; it must stay valid until then.
#pragma once

#include <curl/curl.h>

#include <boost/asio/awaitable.hpp>

#include "util/error.h"

namespace corvane::async {

boost::asio::awaitable<Result<CURLcode>> perform_transfer(CURL* easy);

// curl_global_init(CURL_GLOBAL_DEFAULT), run once for the process; later calls give its result.
// Call it before the first curl_easy_init.
CURLcode curl_global_init_once();

}  // namespace corvane::async
