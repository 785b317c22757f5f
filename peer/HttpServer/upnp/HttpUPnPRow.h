#pragma once
// One container of the table whose actions are the functions its row
// names. `View` is the helpers every container of its kind uses (music or
// photo); `Shape` is what else sets the row apart, for the kinds whose rows
// differ by more than their functions. An action the row leaves out keeps
// the base's answer: a traced broken expectation and a failure.

#include "HttpResults.h"
#include "HttpUPnPExtension.h"

#include <string>
#include <utility>

// The shape of a row whose actions are all that sets it apart.
struct UPnPNoShape {};

template <class View, class Shape = UPnPNoShape>
class HttpUPnPRow;

// The four actions of a row, each given the container it runs in; a row
// with `everyClass` takes a search of any class.
template <class View, class Shape = UPnPNoShape>
struct UPnPRowActions {
    using Row = HttpUPnPRow<View, Shape>;
    int (*browse)(Row& row, const UPnPCall& call);
    int (*browseMetaData)(Row& row, const UPnPCall& call);
    int (*search)(Row& row, const UPnPCall& call);
    int (*addSearchDidl)(Row& row, std::string& didl, const UPnPCall& call, int& numberReturned, int& totalMatches);
    bool everyClass = false;
};

template <class View, class Shape>
class HttpUPnPRow final : public View {
public:
    using Actions = UPnPRowActions<View, Shape>;

    HttpUPnPRow(HttpUPnPServer& server, ClientCache& cache, uint32_t peerId, std::string name, std::string upnpClass,
                const std::atomic<int32_t>& updateId, const Actions& actions, const Shape& shape = Shape())
        : View(server, cache, peerId, std::move(name), std::move(upnpClass), updateId),
          _actions(actions),
          _shape(shape) {}

    // An action a container refuses: it fails and traces nothing.
    static int Refused(HttpUPnPRow&, const UPnPCall&) { return HttpResult::kFailure; }
    static int Refused(HttpUPnPRow&, std::string&, const UPnPCall&, int&, int&) { return HttpResult::kFailure; }
    // A search answered by the row's own listing, whose failure is the
    // answer's.
    static int SearchKeepingFailure(HttpUPnPRow& row, const UPnPCall& call) { return row.AnswerSearch(call, true); }
    // A listing that finds nothing and succeeds.
    static int FindsNone(HttpUPnPRow&, std::string&, const UPnPCall&, int& numberReturned, int& totalMatches) {
        numberReturned = totalMatches = 0;
        return HttpResult::kSuccess;
    }

    // What else sets this row apart.
    const Shape& Traits() const { return _shape; }

    bool HandlesClass(const std::string& cls, bool contains) const override {
        return _actions.everyClass || View::HandlesClass(cls, contains);
    }
    int Browse(const UPnPCall& call) override {
        return _actions.browse ? _actions.browse(*this, call) : View::Browse(call);
    }
    int BrowseMetaData(const UPnPCall& call) override {
        return _actions.browseMetaData ? _actions.browseMetaData(*this, call) : View::BrowseMetaData(call);
    }
    int Search(const UPnPCall& call) override {
        return _actions.search ? _actions.search(*this, call) : View::Search(call);
    }
    int AddSearchDidl(std::string& didl, const UPnPCall& call, int& numberReturned, int& totalMatches) override {
        return _actions.addSearchDidl ? _actions.addSearchDidl(*this, didl, call, numberReturned, totalMatches)
                                      : View::AddSearchDidl(didl, call, numberReturned, totalMatches);
    }

private:
    // Copies: a row's actions and shape are a few pointers and flags.
    const Actions _actions;
    const Shape _shape;
};
