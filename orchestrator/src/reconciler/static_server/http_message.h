// The static server speaks the messages of the shared HTTP server core.
#pragma once

#include "http_server/http_message.h"

namespace corvane::static_server {

using http_server::FileBody;
using http_server::Headers;
using http_server::OpenFile;
using http_server::Request;
using http_server::Response;
using http_server::SharedBody;
using http_server::StreamedBody;
using http_server::text_response;

}  // namespace corvane::static_server
