#!/usr/bin/python3
"""Writes the small synthetic segmentation models used by the tests.

They meet the contract of the real model: a float input {1, 3, H, W} with the
ImageNet-normalised R, G, B planes and a float first output {1, 1, H', W'}
that is high where the object is. The saliency is plain brightness: the
normalisation is undone, the channels are averaged and a steep sigmoid is
centred on a threshold, so a bright plate on darker concrete comes out as
the object.

Run with Debian's interpreter: /usr/bin/python3 tools/make_models.py [outdir]
"""
import os
import sys

import numpy as np
import onnx
from onnx import TensorProto, helper, numpy_helper

MEAN = np.array([0.485, 0.456, 0.406], dtype=np.float32).reshape(1, 3, 1, 1)
STD = np.array([0.229, 0.224, 0.225], dtype=np.float32).reshape(1, 3, 1, 1)
THRESHOLD = 0.55
STEEPNESS = 50.0
OPSET = 13


def const(name, value):
    return numpy_helper.from_array(np.asarray(value, dtype=np.float32), name)


def saliency_nodes(inp, out):
    """Nodes from the normalised input to a {1,1,H,W} brightness saliency."""
    nodes = [
        helper.make_node("Mul", [inp, "std"], ["scaled"]),
        helper.make_node("Add", ["scaled", "mean"], ["rgb"]),
        helper.make_node("ReduceMean", ["rgb"], ["grey"], axes=[1], keepdims=1),
        helper.make_node("Sub", ["grey", "threshold"], ["centred"]),
        helper.make_node("Mul", ["centred", "steepness"], ["logit"]),
        helper.make_node("Sigmoid", ["logit"], [out]),
    ]
    inits = [const("std", STD), const("mean", MEAN), const("threshold", THRESHOLD),
             const("steepness", STEEPNESS)]
    return nodes, inits


def save(graph, path):
    model = helper.make_model(graph, producer_name="libapi-tests",
                              opset_imports=[helper.make_opsetid("", OPSET)])
    model.ir_version = 8
    onnx.checker.check_model(model)
    onnx.save(model, path)
    print(f"{path}: {os.path.getsize(path)} bytes")


def brightness(path, h=320, w=320, extra_outputs=0):
    """First output the saliency; further outputs its inverse, so that a
    reader of the wrong output sees the plate as background."""
    nodes, inits = saliency_nodes("input", "d0")
    outputs = [helper.make_tensor_value_info("d0", TensorProto.FLOAT, [1, 1, h, w])]
    if extra_outputs:
        inits.append(const("one", 1.0))
        nodes.append(helper.make_node("Sub", ["one", "d0"], ["inverse"]))
        for k in range(1, extra_outputs + 1):
            nodes.append(helper.make_node("Identity", ["inverse"], [f"d{k}"]))
            outputs.append(helper.make_tensor_value_info(f"d{k}", TensorProto.FLOAT, [1, 1, h, w]))
    graph = helper.make_graph(
        nodes, "brightness_saliency",
        [helper.make_tensor_value_info("input", TensorProto.FLOAT, [1, 3, h, w])],
        outputs, inits)
    save(graph, path)


def half_output(path, h=192, w=256):
    """Output at half the input's resolution: the mask takes the output's size."""
    nodes, inits = saliency_nodes("input", "full")
    nodes.append(helper.make_node("AveragePool", ["full"], ["d0"], kernel_shape=[2, 2], strides=[2, 2]))
    graph = helper.make_graph(
        nodes, "brightness_saliency_half",
        [helper.make_tensor_value_info("input", TensorProto.FLOAT, [1, 3, h, w])],
        [helper.make_tensor_value_info("d0", TensorProto.FLOAT, [1, 1, h // 2, w // 2])], inits)
    save(graph, path)


def one_channel(path, h=64, w=64):
    graph = helper.make_graph(
        [helper.make_node("Sigmoid", ["input"], ["d0"])], "one_channel",
        [helper.make_tensor_value_info("input", TensorProto.FLOAT, [1, 1, h, w])],
        [helper.make_tensor_value_info("d0", TensorProto.FLOAT, [1, 1, h, w])])
    save(graph, path)


def dynamic_size(path):
    nodes, inits = saliency_nodes("input", "d0")
    graph = helper.make_graph(
        nodes, "dynamic_size",
        [helper.make_tensor_value_info("input", TensorProto.FLOAT, [1, 3, "height", "width"])],
        [helper.make_tensor_value_info("d0", TensorProto.FLOAT, [1, 1, "height", "width"])], inits)
    save(graph, path)


def rank3_output(path, h=64, w=64):
    nodes, inits = saliency_nodes("input", "sal")
    inits.append(numpy_helper.from_array(np.array([1], dtype=np.int64), "squeeze_axes"))
    nodes.append(helper.make_node("Squeeze", ["sal", "squeeze_axes"], ["d0"]))
    graph = helper.make_graph(
        nodes, "rank3_output",
        [helper.make_tensor_value_info("input", TensorProto.FLOAT, [1, 3, h, w])],
        [helper.make_tensor_value_info("d0", TensorProto.FLOAT, [1, h, w])], inits)
    save(graph, path)


def batch2(path, h=64, w=64):
    """A batch of two images: the loader feeds one and must refuse it."""
    nodes, inits = saliency_nodes("input", "d0")
    graph = helper.make_graph(
        nodes, "batch2",
        [helper.make_tensor_value_info("input", TensorProto.FLOAT, [2, 3, h, w])],
        [helper.make_tensor_value_info("d0", TensorProto.FLOAT, [2, 1, h, w])], inits)
    save(graph, path)


def nan_background(path, h=320, w=320):
    """The brightness saliency with NaN wherever it is below the threshold
    (the square root of a negative number): NaN must never count as plate."""
    nodes, inits = saliency_nodes("input", "sal")
    nodes += [
        helper.make_node("Sqrt", ["centred"], ["root"]),
        helper.make_node("Mul", ["root", "zero"], ["nan_or_zero"]),
        helper.make_node("Add", ["sal", "nan_or_zero"], ["d0"]),
    ]
    inits.append(const("zero", 0.0))
    graph = helper.make_graph(
        nodes, "nan_background",
        [helper.make_tensor_value_info("input", TensorProto.FLOAT, [1, 3, h, w])],
        [helper.make_tensor_value_info("d0", TensorProto.FLOAT, [1, 1, h, w])], inits)
    save(graph, path)


def main():
    outdir = sys.argv[1] if len(sys.argv) > 1 else os.path.join(
        os.path.dirname(os.path.abspath(__file__)), "..", "tests", "data")
    os.makedirs(outdir, exist_ok=True)
    brightness(os.path.join(outdir, "u2net_brightness.onnx"))
    brightness(os.path.join(outdir, "u2net_brightness7.onnx"), extra_outputs=6)
    half_output(os.path.join(outdir, "u2net_half_output.onnx"))
    one_channel(os.path.join(outdir, "u2net_bad_one_channel.onnx"))
    dynamic_size(os.path.join(outdir, "u2net_bad_dynamic_size.onnx"))
    rank3_output(os.path.join(outdir, "u2net_bad_rank3_output.onnx"))
    batch2(os.path.join(outdir, "u2net_bad_batch2.onnx"))
    nan_background(os.path.join(outdir, "u2net_nan_background.onnx"))


if __name__ == "__main__":
    main()
