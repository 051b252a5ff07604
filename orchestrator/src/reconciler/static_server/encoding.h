// Content codings the server offers (gzip and Brotli) and the client's Accept-Encoding.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace corvane::static_server {

enum class Encoding { Gzip, Brotli };

std::string_view encoding_name(Encoding e);  // "gzip", "br"
std::string_view file_suffix(Encoding e);    // ".gz", ".br"

// The offered codings that the Accept-Encoding value allows (q > 0; "*" stands for any coding it
// does not list), most preferred first. Codings of equal weight keep the order of `tie_order`.
std::vector<Encoding> accepted_encodings(std::string_view accept_encoding, std::vector<Encoding> tie_order);

// True when a request with this Accept-Encoding (nullptr: none) allows gzip or Brotli.
bool accepts_a_coding(const std::string* accept_encoding);

}  // namespace corvane::static_server
