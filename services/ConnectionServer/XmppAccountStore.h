#pragma once
// The accounts of the XMPP service beside the stand-in, read from that
// service's own account store (one folder of the domain, as the local XMPP
// server keeps them with hashed authentication): a user who registered on
// the XMPP service (in-band, from the program's setup wizard) reaches the
// connection server with the same password, with no second registration.
//
// Each account is a file "<name>.dat" of the folder, the name with every
// character but ASCII letters and digits written as "%xx", holding a table
// with the SCRAM-SHA-1 values "stored_key" (hex), "salt" and
// "iteration_count". A password is right when the stored key derived from
// it matches. The file is read at every check, so an account registered a
// moment ago counts at once; nothing is kept.

#include <string>

class XmppAccountStore {
public:
    // `folder`: the domain's account folder; empty: no store, no account.
    explicit XmppAccountStore(std::string folder = std::string()) : _folder(std::move(folder)) {}

    bool Enabled() const { return !_folder.empty(); }
    // True when the store holds `name` and `password` is its password.
    // Names are taken as the XMPP server stores them (lower case).
    bool Check(const std::string& name, const std::string& password) const;

    // The file name the store gives an account name ("bob.x" -> "bob%2ex.dat").
    static std::string FileName(const std::string& name);

private:
    std::string _folder;
};
