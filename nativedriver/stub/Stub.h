// The framework's representative inside a native driver chain.
//
// A Stub loads the native driver "stubdrv" and stores its own entry in that driver's callback tag.
// The owning NativeDriver links the last driver of its native chain to the stub driver; from then
// on every message that reaches the stub driver arrives at the entry, which passes it on as a
// framework command to the drivers linked behind the owner: stack, page and zone commands, data
// blocks, tags (collected into one framework tag when they arrive value by value), custom commands.
//
// No exception crosses the entry. A failure of the framework side is answered to the native sender
// as a result code (a KelException's ErrCode; KEL_ERR_NOMEM for an allocation failure and
// KEL_ERR_UNKNOWN for any other exception) and the exception object itself is kept, so that the owner
// can raise that very object once the native call has come back (GetException). A failing message
// leaves the tag being collected as it was.
//
// The entry runs on the thread that sent a message into the native chain, inside that send. A stub
// is used by one pipeline at a time and takes no lock of its own.
#pragma once

#include "binding/KelDriverHandle.h"
#include "core/CommandId.h"
#include "core/IData.h"
#include "core/ITag.h"
#include "core/KelObject.h"
#include "binding/TagInfo.h"

#include <exception>
#include <memory>
#include <optional>

namespace Kelvane::Drivers {

// What the stub needs of its owner: the way to the framework drivers linked behind it.
class IStubOwner {
public:
    virtual ~IStubOwner() = default;
    virtual KelObject SendToNextForStub(CommandId commandId, const KelObject& payload) = 0;
};

class Stub {
public:
    static constexpr const char* m_StubName = "stubdrv";

    // Loads and initialises the stub driver and installs the entry. Raises the mapped KelException.
    explicit Stub(IStubOwner& nativeDrv);
    ~Stub();
    Stub(const Stub&) = delete;
    Stub& operator=(const Stub&) = delete;

    // The handle the owner links its native chain to.
    const KelDriverHandle& GetHandle() const { return *m_Drv; }

    // The data object the owner is about to pass into its chain, so that the same block coming back
    // in place is passed on as the same object.
    void SetIData(std::shared_ptr<IData> data) { m_Data = std::move(data); }

    // Brackets the forwarding of one custom command: messages that arrive meanwhile are passed on
    // as custom commands.
    void StartCustomCommand() noexcept { m_IsCustomCommand = true; }
    void FinishCustomCommand() noexcept { m_IsCustomCommand = false; }

    // The failure kept since the last ResetException, or null.
    std::exception_ptr GetException() const noexcept { return m_Exception; }
    void ResetException() noexcept { m_Exception = nullptr; }

    // Clears the callback tag, so the native driver no longer calls the entry, then unloads it.
    // Runs once; the destructor calls it.
    void Release() noexcept;

private:
    static int32_t KelMainEntry(intptr_t drv, int32_t drvMsg, intptr_t nParam1, intptr_t nParam2) noexcept;
    int32_t KelMain(int32_t drvMsg, intptr_t nParam1, intptr_t nParam2) noexcept;
    // The action of one message; answers the tag it produced, if any.
    std::shared_ptr<ITag> Dispatch(int32_t drvMsg, intptr_t nParam1, intptr_t nParam2);
    void PassOn(CommandId command, const KelObject& payload);

    void KelDrvData(intptr_t nParam1, intptr_t nParam2);
    void KelTagSetLength(intptr_t nParam1, intptr_t nParam2);
    std::shared_ptr<ITag> KelTagSetLong(intptr_t nParam1, intptr_t nParam2);
    std::shared_ptr<ITag> KelTagSetAscii(intptr_t nParam1, intptr_t nParam2);
    std::shared_ptr<ITag> KelTagSetRational(intptr_t nParam1, intptr_t nParam2);
    intptr_t KelTagGetLong(intptr_t nParam1);
    template <class T>
    std::shared_ptr<ITag> CreateTagFromKelTagMany(const T* beginArr, int32_t tagID, int32_t arrayLength);
    // Passes a pending tag other than `tagId` on, completed with zeros, and then forgets it.
    void CompleteInterruptedTag(int32_t tagId);
    // Fails with KelInvalidTypeException when another tag than `tagId` is pending.
    void RequireNoOtherPendingTag(int32_t tagId) const;

    IStubOwner& m_NativeDrv;
    std::unique_ptr<KelDriverHandle> m_Drv;
    void* m_RegisteredData = nullptr;  // the stub driver's hData, by which the entry finds this stub
    std::shared_ptr<IData> m_Data;
    std::optional<TagInfo> m_TagInf;
    bool m_IsCustomCommand = false;
    std::exception_ptr m_Exception;
};

}  // namespace Kelvane::Drivers
