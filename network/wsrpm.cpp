// What every web-service request handler shares.
#include "network/wsrpm.h"

#include "network/pelanodeInterface.h"

void sendReply(TWsReq* req, const TWsReply& reply)
{
    wsResponseSend(req, reply.data(), reply.size());
}
