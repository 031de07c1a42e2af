// httplib's server with the connection handling of our own, for two things httplib keeps from
// its handlers: the request's header lines exactly as they came over the wire (httplib drops a
// header whose value is empty and decodes %XX inside values, and tests must see both), and the
// connection itself, which a "drop" fault ends without a reply.
#pragma once

#include <httplib.h>

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace veltrania::relaysim {

class simServer : public httplib::Server {
 private:
  // Serves one connection: the same keep-alive loop as httplib's, over a stream that keeps the
  // bytes it reads; it also ends promptly when the server stops.
  bool process_and_close_socket(socket_t sock) override;
};

using headerList = std::vector<std::pair<std::string, std::string>>;

// The header lines of the request the calling handler serves, in order, names as sent, values
// with surrounding blanks removed and nothing else changed.
headerList wireHeaders(const httplib::Request& req);
// The first header of that name (any letter case), also when its value is empty.
std::optional<std::string> wireHeader(const httplib::Request& req, std::string_view name);
// Ends the connection of the request the calling handler serves: the client gets no byte of a
// reply, and httplib's own reply then fails to write. Called while a body is being written, it
// cuts the body short.
void dropConnection();
// Writes bytes on that connection as they are, outside httplib's reply (which a "drip" fault
// replaces); false when the connection is gone.
bool writeRaw(std::string_view bytes);
// Closes that connection once its reply is written, as a reply whose body ends with the
// connection needs; httplib would keep it open for the next request.
void closeAfterReply();
// Whether the client of that connection has closed or reset it.
bool peerClosed();

}  // namespace veltrania::relaysim
