// Packet queues between the read thread and the decoders. Markers are node fields, so nothing
// depends on a packet's data pointer (reference-counted packets do not keep it).
#include "PlayContext.h"

#include <new>

namespace quorlane {

// Empties any nodes left over and clears the abort flag, so a queue aborted when a stream or
// playback was closed can be filled and read again. QueueFlush alone leaves Abort as it was.
void QueueInit(TPacketQueue& q)
{
    QueueFlush(q);
    q.Abort.store(0);
}

// Builds one node. With a packet, the packet's reference is moved into a fresh packet owned by the
// node, which leaves the caller's packet blank. With no packet, the node is a marker that carries
// only its kind, target and serial. It answers -1 when an allocation fails, and in that case the
// caller's packet is left untouched.
static int Append(TPacketQueue& q, AVPacket* packet, NodeKind kind, double target, int serial)
{
    auto* node = new (std::nothrow) TPacketNode;
    if (!node) return -1;
    node->Kind = kind;
    node->Target = target;
    node->Serial = serial;
    int payload = 0;
    if (packet) {
        node->Packet = ff::av_packet_alloc();
        if (!node->Packet) {
            delete node;
            return -1;
        }
        ff::av_packet_move_ref(node->Packet, packet);
        payload = node->Packet->size;
    }
    {
        std::lock_guard guard(q.Mutex);
        if (q.Last)
            q.Last->Next = node;
        else
            q.First = node;
        q.Last = node;
        ++q.Count;
        // The node's own size is counted as well, so markers also add to the total that QueueSize
        // reports and the read thread compares against its limits.
        q.Size += payload + static_cast<int>(sizeof(TPacketNode));
    }
    q.Cond.notify_one();
    return 0;
}

int QueuePut(TPacketQueue& q, AVPacket* packet) { return Append(q, packet, NodeKind::Packet, -1, 0); }

int QueuePutMarker(TPacketQueue& q, NodeKind kind, double target, int serial)
{
    return Append(q, nullptr, kind, target, serial);
}

// Answers -1 once the queue is aborted, even while nodes remain, 1 with a node taken, and 0 when
// the queue is empty and the call does not block. A marker leaves the packet as it was, so callers
// tell what they got from the kind.
int QueueGet(TPacketQueue& q, AVPacket* packet, NodeKind* kind, bool block, double* target, int* serial)
{
    std::unique_lock guard(q.Mutex);
    for (;;) {
        if (q.Abort.load()) return -1;
        if (TPacketNode* node = q.First) {
            q.First = node->Next;
            if (!q.First) q.Last = nullptr;
            --q.Count;
            q.Size -= (node->Packet ? node->Packet->size : 0) + static_cast<int>(sizeof(TPacketNode));
            // The node is already unlinked, so it is handed out and freed without holding the
            // lock.
            guard.unlock();
            *kind = node->Kind;
            if (target) *target = node->Target;
            if (serial) *serial = node->Serial;
            if (node->Packet) {
                ff::av_packet_move_ref(packet, node->Packet);
                ff::av_packet_free(&node->Packet);
            }
            delete node;
            return 1;
        }
        if (!block) return 0;
        q.Cond.wait(guard);
    }
}

// Detaches the whole list under the lock and frees the nodes and their packets after releasing it.
void QueueFlush(TPacketQueue& q)
{
    TPacketNode* node;
    {
        std::lock_guard guard(q.Mutex);
        node = q.First;
        q.First = q.Last = nullptr;
        q.Count = 0;
        q.Size = 0;
    }
    while (node) {
        TPacketNode* next = node->Next;
        if (node->Packet) ff::av_packet_free(&node->Packet);
        delete node;
        node = next;
    }
}

// Setting the flag under the mutex means a reader cannot miss it between its check and its wait.
// notify_all then wakes every blocked reader.
void QueueAbort(TPacketQueue& q)
{
    {
        std::lock_guard guard(q.Mutex);
        q.Abort.store(1);
    }
    q.Cond.notify_all();
}

void QueueEnd(TPacketQueue& q) { QueueFlush(q); }

int QueueSize(TPacketQueue& q)
{
    std::lock_guard guard(q.Mutex);
    return q.Size;
}

int QueueCount(TPacketQueue& q)
{
    std::lock_guard guard(q.Mutex);
    return q.Count;
}

}  // namespace quorlane
