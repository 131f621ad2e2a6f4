// The demonstration's pages of background runs, login and rights, upload, view data and the
// language switch, and the endpoints they need: the wait page's form ("fwGetPostWaitPage"),
// its progress frame ("fwRunnerProgressBar") and the view data download ("viewdata").
//
// Pages are process-wide and run on the container's workers or on runner threads.
#pragma once

#include "commons/fw/httpcontainer/fwHttpServer.h"

namespace norvane::fwdemo {

class FwDemoRunnerPages {
public:
    // True when the request was for one of the endpoints (and has been answered).
    static bool serveEndpoint(qorvel::fw::httpcontainer::fwHttpRequest& request,
                              qorvel::fw::httpcontainer::fwHttpResponse& response);
};

}  // namespace norvane::fwdemo
