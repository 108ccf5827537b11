/*
 * Ties one object to the shared Replies object that LinkReplies() returns. The constructor
 * connects its signals to lambdas that call the matching virtuals, with context_ as the receiver,
 * so the connections end when that member is destroyed. Whether the loader is listened to is a
 * single function instead of a signal: the constructor sets it and the destructor clears it.
 */
#pragma once
// Every kind of reply the link's router tells (LinkReplies), for tests and
// benchmarks that stand in for the windows: a virtual per kind, doing
// nothing unless overridden, connected while the object lives. The newest
// listener answers whether the boot loader is listened to.
#include <QObject>

#include "core/link/Router.h"

class ReplyListener {
  public:
    ReplyListener() {
        Replies& r = LinkReplies();
        r.listeningToLoader = [this] { return listeningToLoader(); };
        // Makes a slot from a pointer to member. A call through such a pointer is still virtual,
        // so &ReplyListener::OnOtherLine reaches the override of a derived class.
        const auto line = [this](void (ReplyListener::*kind)(const QByteArray&)) {
            return [this, kind](const QByteArray& text) { (this->*kind)(text); };
        };
        QObject::connect(&r, &Replies::otherLine, &context_, line(&ReplyListener::OnOtherLine));
        QObject::connect(&r, &Replies::loaderLine, &context_, line(&ReplyListener::OnLoaderLine));
        QObject::connect(&r, &Replies::versionReply, &context_,
                         line(&ReplyListener::OnVersionReply));
        QObject::connect(&r, &Replies::identityReply, &context_,
                         line(&ReplyListener::OnIdentityReply));
        QObject::connect(&r, &Replies::keyCodeReply, &context_,
                         line(&ReplyListener::OnKeyCodeReply));
        QObject::connect(&r, &Replies::deviceReply, &context_, line(&ReplyListener::OnDeviceReply));
        QObject::connect(&r, &Replies::loaderAnnounced, &context_,
                         line(&ReplyListener::OnLoaderAnnounced));
        QObject::connect(&r, &Replies::loaderProgress, &context_,
                         line(&ReplyListener::ShowLoaderProgress));
        // These two signals are handled without a text, so they cannot use `line`, whose slots
        // take a QByteArray.
        QObject::connect(&r, &Replies::systemReset, &context_, [this] { OnSystemReset(); });
        QObject::connect(&r, &Replies::loaderRequest, &context_, [this] { OnLoaderRequest(); });
    }
    // The function holds `this`, so it must not outlive the object. The derived part is already
    // gone here, and context_ goes only after this body.
    virtual ~ReplyListener() { LinkReplies().listeningToLoader = nullptr; }
    ReplyListener(const ReplyListener&) = delete;
    ReplyListener& operator=(const ReplyListener&) = delete;

    virtual bool listeningToLoader() const { return false; }
    virtual void OnOtherLine(const QByteArray&) {}
    virtual void OnLoaderLine(const QByteArray&) {}
    virtual void OnSystemReset() {}
    virtual void OnVersionReply(const QByteArray&) {}
    virtual void OnIdentityReply(const QByteArray&) {}
    virtual void OnKeyCodeReply(const QByteArray&) {}
    virtual void OnDeviceReply(const QByteArray&) {}
    virtual void OnLoaderRequest() {}
    virtual void OnLoaderAnnounced(const QByteArray&) {}
    virtual void ShowLoaderProgress(const QByteArray&) {}

  private:
    // Being the receiver, it also decides the thread: Qt's automatic connections run the slots in
    // the thread where the listener was created.
    QObject context_;
};
