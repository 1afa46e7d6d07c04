#pragma once

class DispatchQueue;

// The configurator's serial queues, each labelled with its own name, made
// on first use.
DispatchQueue &mainOpQueue();
DispatchQueue &reverseQueue();       // "ReverseQueue"
DispatchQueue &xpcQueue();
DispatchQueue &mainSelectionQueue();
DispatchQueue &pfControlQueue();
DispatchQueue &openPortsQueue();
DispatchQueue &tipsQueue();
DispatchQueue &searchQueue();
DispatchQueue &hostsFileQueue();
