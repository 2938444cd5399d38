// What the chat window says to the user.
export const texts = {
  eyebrow: '与手机端同步',
  title: '问问宠物',
} as const;
