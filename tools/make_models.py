#!/usr/bin/python3
"""Writes the small synthetic segmentation models used by the tests.

They meet the contract of the real model: a float input {1, 3, H, W} with the
ImageNet-normalised R, G, B planes and a float first output {1, 1, H', W'}
that is high where the object is. The saliency is plain brightness: the
normalisation is undone, the channels are averaged and a steep sigmoid is
centred on a threshold, so a bright plate on darker concrete comes out as
the object.

Run with Debian's interpreter: /usr/bin/python3 tools/make_models.py [outdir]

  /usr/bin/python3 tools/make_models.py --u2net-sized PATH
writes only the benchmark model (about 4.5 MB, so it is made where it is used
and not kept): the small U2Net's layers and size at 320 x 320 with random
weights, whose first output is the brightness saliency above.
"""
import argparse
import math
import os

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


def huge_input(path, size=60000):
    """A fixed input of 1 x 3 x 60000 x 60000 in a file of a few hundred
    bytes: no inference of it fits in memory, so the loader must refuse it."""
    graph = helper.make_graph(
        [helper.make_node("ReduceMean", ["input"], ["d0"], axes=[1], keepdims=1)], "huge_input",
        [helper.make_tensor_value_info("input", TensorProto.FLOAT, [1, 3, size, size])],
        [helper.make_tensor_value_info("d0", TensorProto.FLOAT, [1, 1, size, size])])
    save(graph, path)


def two_inputs(path, h=64, w=64):
    """A second required input that the pipeline never feeds."""
    nodes, inits = saliency_nodes("input", "sal")
    nodes.append(helper.make_node("Mul", ["sal", "gain"], ["d0"]))
    graph = helper.make_graph(
        nodes, "two_inputs",
        [helper.make_tensor_value_info("input", TensorProto.FLOAT, [1, 3, h, w]),
         helper.make_tensor_value_info("gain", TensorProto.FLOAT, [1, 1, h, w])],
        [helper.make_tensor_value_info("d0", TensorProto.FLOAT, [1, 1, h, w])], inits)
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


class U2NetSized:
    """The layers of the small U2Net (nested residual U-blocks of 16 middle and
    64 outer channels, six side outputs and their fusion, about 1.1 M
    parameters), so that a benchmark pays the real model's cost. Its own
    outputs follow the test saliency, which stays the first output: the
    corner search then sees what the tiny model gives it."""

    def __init__(self, seed=5):
        self.rng = np.random.default_rng(seed)
        self.nodes = []
        self.inits = []
        self.params = 0
        self.count = 0

    def name(self, what):
        self.count += 1
        return f"{what}{self.count}"

    def weight(self, shape, fan_in):
        name = self.name("w")
        value = self.rng.normal(0.0, math.sqrt(2.0 / fan_in), shape).astype(np.float32)
        self.inits.append(numpy_helper.from_array(value, name))
        self.params += value.size
        return name

    def conv(self, x, cin, cout, k=3, dilation=1):
        w = self.weight([cout, cin, k, k], cin * k * k)
        b = self.name("b")
        self.inits.append(numpy_helper.from_array(np.zeros(cout, np.float32), b))
        self.params += cout
        y = self.name("conv")
        pad = dilation * (k // 2)
        self.nodes.append(helper.make_node("Conv", [x, w, b], [y], kernel_shape=[k, k],
                                           dilations=[dilation, dilation], pads=[pad] * 4))
        return y

    def rebnconv(self, x, cin, cout, dilation=1):
        y = self.conv(x, cin, cout, 3, dilation)
        stats = []
        for what, value in (("scale", 1.0), ("shift", 0.0), ("mean", 0.0), ("var", 1.0)):
            n = self.name(what)
            self.inits.append(numpy_helper.from_array(np.full(cout, value, np.float32), n))
            stats.append(n)
        self.params += 2 * cout
        bn = self.name("bn")
        self.nodes.append(helper.make_node("BatchNormalization", [y] + stats, [bn]))
        out = self.name("relu")
        self.nodes.append(helper.make_node("Relu", [bn], [out]))
        return out

    def pool(self, x):
        y = self.name("pool")
        self.nodes.append(helper.make_node("MaxPool", [x], [y], kernel_shape=[2, 2], strides=[2, 2],
                                           ceil_mode=1))
        return y

    def resize(self, x, channels, size):
        sizes = self.name("sizes")
        self.inits.append(numpy_helper.from_array(np.array([1, channels, size, size], np.int64), sizes))
        y = self.name("up")
        self.nodes.append(helper.make_node("Resize", [x, "", "", sizes], [y], mode="linear"))
        return y

    def op(self, kind, inputs, **attrs):
        y = self.name(kind.lower())
        self.nodes.append(helper.make_node(kind, inputs, [y], **attrs))
        return y

    def rsu(self, x, size, levels, cin, mid, cout):
        """Residual U-block: LEVELS-1 convolutions going down with pooling,
        one dilated at the bottom, and back up with skip concatenation."""
        hxin = self.rebnconv(x, cin, cout)
        down = [self.rebnconv(hxin, cout, mid)]
        sizes = [size]
        for _ in range(levels - 2):
            sizes.append((sizes[-1] + 1) // 2)
            down.append(self.rebnconv(self.pool(down[-1]), mid, mid))
        hx = self.rebnconv(down[-1], mid, mid, dilation=2)
        for i in range(levels - 2, -1, -1):
            hx = self.rebnconv(self.op("Concat", [hx, down[i]], axis=1), 2 * mid, cout if i == 0 else mid)
            if i > 0:
                hx = self.resize(hx, mid, sizes[i - 1])
        return self.op("Add", [hx, hxin])

    def rsu4f(self, x, cin, mid, cout):
        """Residual U-block of dilations 1, 2, 4, 8 without pooling."""
        hxin = self.rebnconv(x, cin, cout)
        hx1 = self.rebnconv(hxin, cout, mid, 1)
        hx2 = self.rebnconv(hx1, mid, mid, 2)
        hx3 = self.rebnconv(hx2, mid, mid, 4)
        hx4 = self.rebnconv(hx3, mid, mid, 8)
        hx3d = self.rebnconv(self.op("Concat", [hx4, hx3], axis=1), 2 * mid, mid, 4)
        hx2d = self.rebnconv(self.op("Concat", [hx3d, hx2], axis=1), 2 * mid, mid, 2)
        hx1d = self.rebnconv(self.op("Concat", [hx2d, hx1], axis=1), 2 * mid, cout, 1)
        return self.op("Add", [hx1d, hxin])

    def build(self, inp, size):
        mid, out = 16, 64
        levels = [7, 6, 5, 4]
        sizes = [size]
        enc = []
        x = inp
        cin = 3
        for i, lv in enumerate(levels):
            enc.append(self.rsu(x, sizes[-1], lv, cin, mid, out))
            cin = out
            sizes.append((sizes[-1] + 1) // 2)
            x = self.pool(enc[-1])
        enc.append(self.rsu4f(x, out, mid, out))
        sizes.append((sizes[-1] + 1) // 2)
        enc.append(self.rsu4f(self.pool(enc[-1]), out, mid, out))
        # Decoder: stage 5d up to stage 1d, each from the upsampled stage
        # below and the encoder stage beside it.
        dec = [enc[5]]
        hx = self.resize(enc[5], out, sizes[4])
        hx = self.rsu4f(self.op("Concat", [hx, enc[4]], axis=1), 2 * out, mid, out)
        dec.append(hx)
        for i in range(3, -1, -1):
            up = self.resize(hx, out, sizes[i])
            hx = self.rsu(self.op("Concat", [up, enc[i]], axis=1), sizes[i], levels[i], 2 * out, mid, out)
            dec.append(hx)
        sides = []
        for hx in reversed(dec):
            side = self.conv(hx, out, 1)
            sides.append(self.resize(side, 1, size))
        fused = self.conv(self.op("Concat", sides, axis=1), 6, 1, k=1)
        return [self.op("Sigmoid", [t]) for t in [fused] + sides]


def u2net_sized(path, size=320):
    net = U2NetSized()
    outputs = net.build("input", size)
    nodes, inits = saliency_nodes("input", "d0")
    nodes += net.nodes
    for k, t in enumerate(outputs, start=1):
        nodes.append(helper.make_node("Identity", [t], [f"d{k}"]))
    graph = helper.make_graph(
        nodes, "u2net_sized_saliency",
        [helper.make_tensor_value_info("input", TensorProto.FLOAT, [1, 3, size, size])],
        [helper.make_tensor_value_info(f"d{k}", TensorProto.FLOAT, [1, 1, size, size])
         for k in range(len(outputs) + 1)],
        inits + net.inits)
    save(graph, path)
    print(f"{path}: {net.params} parameters")


def main():
    ap = argparse.ArgumentParser(
        description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("outdir", nargs="?",
                    help="folder for the test models (default: tests/data beside this script)")
    ap.add_argument("--u2net-sized", metavar="PATH",
                    help="write only the benchmark model, to PATH")
    args = ap.parse_args()
    if args.u2net_sized is not None:
        if args.outdir is not None:
            ap.error("--u2net-sized takes the model's path and no folder")
        u2net_sized(args.u2net_sized)
        return
    outdir = args.outdir if args.outdir is not None else os.path.join(
        os.path.dirname(os.path.abspath(__file__)), "..", "tests", "data")
    os.makedirs(outdir, exist_ok=True)
    brightness(os.path.join(outdir, "u2net_brightness.onnx"))
    brightness(os.path.join(outdir, "u2net_brightness7.onnx"), extra_outputs=6)
    half_output(os.path.join(outdir, "u2net_half_output.onnx"))
    one_channel(os.path.join(outdir, "u2net_bad_one_channel.onnx"))
    dynamic_size(os.path.join(outdir, "u2net_bad_dynamic_size.onnx"))
    rank3_output(os.path.join(outdir, "u2net_bad_rank3_output.onnx"))
    batch2(os.path.join(outdir, "u2net_bad_batch2.onnx"))
    huge_input(os.path.join(outdir, "u2net_bad_huge_input.onnx"))
    two_inputs(os.path.join(outdir, "u2net_bad_two_inputs.onnx"))
    nan_background(os.path.join(outdir, "u2net_nan_background.onnx"))


if __name__ == "__main__":
    main()
