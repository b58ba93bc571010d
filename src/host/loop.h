#pragma once
// Serving a request on the HTTP shell's event loop. A loop thread carries
// many connections, each a stackful coroutine; whatever such a handler waits
// for (the client, a server) it waits for through the coroutine's Yield, so
// that the thread serves the other connections meanwhile. A handler that
// would block the thread (a call into libcurl, a bound method) declines and
// the request is served on a worker thread by the blocking Handler instead.
#include <boost/asio/bind_executor.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/spawn.hpp>

#include "host/http.h"

namespace host {

using LoopExecutor = boost::asio::io_context::executor_type;
// What a loop's coroutine waits with: every asynchronous call made with it
// returns once done, the thread having served others meanwhile.
using Yield = boost::asio::basic_yield_context<boost::asio::executor_binder<void (*)(), LoopExecutor>>;

class LoopHandler {
 public:
  virtual ~LoopHandler() = default;
  // Serves the request on the loop and answers true, or answers false, having
  // neither read its body nor written anything, when it can only be served
  // by blocking calls. The request's readBody and the writer wait through
  // the same yield.
  virtual bool serveOnLoop(HttpRequest& req, ResponseWriter& res, Yield& yield) = 0;
};

}  // namespace host
