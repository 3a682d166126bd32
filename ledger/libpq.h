#pragma once
// libpq as the ledger reaches it: loaded with dlopen(3) the first time the ledger is used rather
// than linked, so that a program holding the ledger (ostrelctl) starts without libpq and the
// libraries it brings along (TLS, Kerberos, LDAP: twenty-odd), whose loading would cost it more
// than the rest of its start-up. Only the ledger's verbs pay for it.

#include <libpq-fe.h>

namespace ledger::pq {

// Every libpq function the ledger calls.
#define LEDGER_LIBPQ_FUNCTIONS(F)                                                                  \
    F(backendPID, PQbackendPID)                                                                    \
    F(clear, PQclear)                                                                              \
    F(connectPoll, PQconnectPoll)                                                                  \
    F(connectStartParams, PQconnectStartParams)                                                    \
    F(conninfoFree, PQconninfoFree)                                                                \
    F(conninfoParse, PQconninfoParse)                                                              \
    F(consumeInput, PQconsumeInput)                                                                \
    F(errorMessage, PQerrorMessage)                                                                \
    F(escapeLiteral, PQescapeLiteral)                                                              \
    F(finish, PQfinish)                                                                            \
    F(flush, PQflush)                                                                              \
    F(freemem, PQfreemem)                                                                          \
    F(getResult, PQgetResult)                                                                      \
    F(getisnull, PQgetisnull)                                                                      \
    F(getlength, PQgetlength)                                                                      \
    F(getvalue, PQgetvalue)                                                                        \
    F(isBusy, PQisBusy)                                                                            \
    F(ntuples, PQntuples)                                                                          \
    F(resultErrorField, PQresultErrorField)                                                        \
    F(resultErrorMessage, PQresultErrorMessage)                                                    \
    F(resultStatus, PQresultStatus)                                                                \
    F(sendQuery, PQsendQuery)                                                                      \
    F(sendQueryParams, PQsendQueryParams)                                                          \
    F(setNoticeProcessor, PQsetNoticeProcessor)                                                    \
    F(setSingleRowMode, PQsetSingleRowMode)                                                        \
    F(setnonblocking, PQsetnonblocking)                                                            \
    F(socket, PQsocket)                                                                            \
    F(status, PQstatus)

struct Library {
#define LEDGER_LIBPQ_POINTER(name, symbol) decltype(&::symbol) name = nullptr;
    LEDGER_LIBPQ_FUNCTIONS(LEDGER_LIBPQ_POINTER)
#undef LEDGER_LIBPQ_POINTER
};

// libpq, loaded on the first call (libpq.so.5, Debian's libpq5); Error(Unreachable) saying so
// when it cannot be.
const Library& library();

} // namespace ledger::pq
