"""The real binary asks tools/fake-cloud's streamed chat and forwards the answer as events, in
order; a cancelled answer stops quietly."""

import queue
import time

from cloud_fixtures import MediaCloud, sign_in
from purrlo_desktop import CommandError, DesktopTestCase, main, wait_until

CHAT_EVENTS = ("ai-chat-delta", "ai-chat-evidence", "ai-chat-done", "ai-chat-error")
ENDINGS = ("ai-chat-done", "ai-chat-error")


def fake_answer(question):
    """The fake's answer, one fragment per character."""
    return f"喵～我听到你说「{question}」啦，我在这儿陪着你。"


def question_args(request_id, question, conversation="conv-cat-1"):
    return {"requestId": request_id, "question": question, "conversationId": conversation,
            "desktopContext": ""}


class HostChatTest(DesktopTestCase):
    def setUp(self):
        super().setUp()
        self.cloud = MediaCloud()
        self.cloud.point(self.session)
        self.pet = self.start_pet()
        sign_in(self, self.pet.console)

    def tearDown(self):
        super().tearDown()
        MediaCloud.forget(self.session)
        self.cloud.stop()

    def chat_events(self, request_id, until, timeout=30.0):
        """The chat events of one request, in arrival order, until `until(events)` holds."""
        events = []
        deadline = time.monotonic() + timeout
        while not until(events):
            remaining = deadline - time.monotonic()
            if remaining <= 0:
                raise TimeoutError(f"chat events so far: {events}")
            try:
                name, payload = self.pet.console.events.get(timeout=remaining)
            except queue.Empty:
                continue
            if name in CHAT_EVENTS and payload.get("requestId") == request_id:
                events.append((name, payload))
        return events

    def ask(self, request_id, question):
        self.assertIsNone(self.pet.console.call("start_pet_ai", question_args(request_id, question)))
        return self.chat_events(request_id, lambda events: events and events[-1][0] in ENDINGS)

    def test_an_answer_streams_as_deltas_then_done(self):
        events = self.ask("r-1", "你好")
        names = [name for name, _ in events]
        answer = fake_answer("你好")
        self.assertEqual(names, ["ai-chat-delta"] * len(answer) + ["ai-chat-done"])
        self.assertEqual("".join(payload["delta"] for _, payload in events), answer)
        self.assertEqual(events[-1][1], {"requestId": "r-1", "delta": "", "error": ""})
        self.assertEqual(list(events[0][1]), ["requestId", "delta", "error"])

    def test_evidence_arrives_after_the_text_and_before_done(self):
        events = self.ask("r-2", "刚才发生了什么")
        names = [name for name, _ in events]
        self.assertEqual(names[-2:], ["ai-chat-evidence", "ai-chat-done"])
        self.assertEqual(set(names[:-2]), {"ai-chat-delta"})
        evidence = events[-2][1]
        self.assertEqual(list(evidence), ["requestId", "evidence"])
        self.assertEqual(evidence["evidence"]["events"][0]["videoUrl"],
                         self.cloud.media_origin + "/media/clips/evt-demo.mp4")

    def test_service_failures_end_with_their_messages(self):
        cases = [
            ({"kind": "cut", "after": 2}, ["ai-chat-delta", "ai-chat-delta"],
             "AI 连接意外中断，可重试继续提问"),
            ("error-item", ["ai-chat-delta"], "AI 回答失败：模型暂时不可用"),
            ("403", [], "请在手机 app 开启 vip 再使用吧"),
        ]
        for number, (fault, deltas, message) in enumerate(cases):
            with self.subTest(fault=fault):
                self.cloud.control("POST", "faults", {"chat": fault})
                events = self.ask(f"fault-{number}", "你好")
                self.assertEqual([name for name, _ in events], deltas + ["ai-chat-error"])
                self.assertEqual(events[-1][1]["error"], message)
        self.cloud.control("DELETE", "faults")

    def drain(self, request_id):
        """The chat events of one request that have arrived so far."""
        events = []
        while True:
            try:
                name, payload = self.pet.console.events.get_nowait()
            except queue.Empty:
                return events
            if name in CHAT_EVENTS and payload.get("requestId") == request_id:
                events.append((name, payload))

    def test_cancelling_mid_stream_stops_quietly(self):
        self.cloud.control("POST", "faults", {"chat": {"kind": "trickle", "delay": 0.2}})
        console = self.pet.console
        console.call("start_pet_ai", question_args("r-3", "慢慢说"))
        self.chat_events("r-3", lambda events: len(events) >= 2)
        self.assertIsNone(console.call("cancel_pet_ai", {"requestId": "r-3"}))
        # Events reach the console in the order the pet wrote them: these came before the answer.
        self.assertNotIn("ai-chat-done", [name for name, _ in self.drain("r-3")])

        def recorded_answer():
            history = console.call("load_pet_conversation", {"conversationId": "conv-cat-1"},
                                   timeout=30)
            answers = [message["text"] for message in history if message["role"] == "assistant"
                       and message["id"].startswith("m-")]
            return answers[-1] if answers else None

        # The fake records the answer when its stream ends; a cancelled one ends short.
        recorded = wait_until(recorded_answer, timeout=30, what="the end of the cancelled stream")
        self.assertLess(len(recorded), len(fake_answer("慢慢说")))
        after = self.drain("r-3")
        # A fragment read just before the flag was set may still go out; nothing after that, and
        # neither done nor an error.
        self.assertIn([name for name, _ in after], ([], ["ai-chat-delta"]))
        # A cancelled request leaves nothing behind: the same id can ask again.
        self.cloud.control("DELETE", "faults")
        events = self.ask("r-3", "再来")
        self.assertEqual(events[-1][0], "ai-chat-done")

    def test_an_item_nested_too_deep_ends_the_answer_with_an_error_and_the_pet_lives_on(self):
        self.cloud.control("POST", "faults", {"chat": {"kind": "deep-evidence", "times": 1}})
        events = self.ask("r-deep", "你好")
        self.assertEqual([name for name, _ in events], ["ai-chat-delta", "ai-chat-error"])
        self.assertEqual(events[-1][1]["error"], "AI 回答失败：回答内容格式异常")
        # The pet is still there and still answers.
        self.assertEqual(self.ask("r-after-deep", "你好")[-1][0], "ai-chat-done")

    def test_cancelling_inside_a_trickling_line_hangs_up_at_once(self):
        self.cloud.control("POST", "faults", {"chat": {"kind": "trickle-line", "delay": 0.2}})
        console = self.pet.console
        console.call("start_pet_ai", question_args("r-line", "慢慢说"))
        self.chat_events("r-line", lambda events: len(events) >= 1)
        # The fake is now sending one line a byte at a time, with no end of line in sight.
        cancelled_at = time.monotonic()
        self.assertIsNone(console.call("cancel_pet_ai", {"requestId": "r-line"}))
        closed = wait_until(lambda: self.cloud.control("GET", "state")["chat_closed"],
                            timeout=5, what="the pet hanging up the trickling stream")
        print(f"hung up {closed[0] - cancelled_at:.3f} s after the cancel")
        self.assertEqual([name for name, _ in self.drain("r-line")], [])
        self.cloud.control("DELETE", "faults")

    def test_questions_need_a_login_and_a_conversation(self):
        with self.assertRaises(CommandError) as raised:
            self.pet.console.call("start_pet_ai", question_args("r-4", "你好", conversation="  "))
        self.assertEqual(str(raised.exception), "请先选择要对话的宠物")
        self.pet.console.call("logout_desktop")
        with self.assertRaises(CommandError) as raised:
            self.pet.console.call("start_pet_ai", question_args("r-5", "你好"))
        self.assertEqual(str(raised.exception), "请先扫码登录")
        self.assertIsNone(self.pet.console.call("cancel_pet_ai", {"requestId": "unknown"}))


if __name__ == "__main__":
    main()
