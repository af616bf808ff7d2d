/*
 * Allocates and frees the owned buffer of a pooled frame node.
 */
#include "device/pool/ChunkNode.h"

ChunkNode::ChunkNode(unsigned long capacity)
    : data(new unsigned char[capacity]), capacity(capacity) {}

ChunkNode::~ChunkNode() { delete[] data; }
